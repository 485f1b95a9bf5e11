#include "transfer/kermit_packet.h"

#include <cstring>

#include "commands/message_line.h"
#include "link/link.h"
#include "transfer/byte_reader.h"

KermitParams kermit_params;
unsigned char kermit_send_data[kermit_data_size];
int kermit_send_length = 0;
unsigned char kermit_received_data[kermit_data_size];

namespace {

constexpr int polls_per_byte = 11;   // tenths: about 1.1 s
constexpr unsigned char default_qctl = '#';
constexpr int basic_maxl = 94;

unsigned char outgoing[kermit_packet_size];

// Bytes left unread outlive a transfer: they are the first the next one reads.
ByteReader reader;

// The next byte, or -1 after the time-out.
int read_byte() { return byte_read(&reader, polls_per_byte, kermit_reader_size); }

// Encodes one byte into out at n; returns the new length.
int encode_byte(unsigned char b, unsigned char* out, int n) {
    unsigned char qctl = kermit_params.peer_qctl;
    unsigned char b7 = b & 0x7F;
    if (b7 < 0x20 || b7 == 0x7F || b7 == qctl) {
        out[n++] = qctl;
        if (b7 != qctl) b = kermit_ctl(b);
    }
    out[n++] = b;
    return n;
}

int encode_bound() { return kermit_params.peer_maxl - 8; }

// Calls emit for each decoded byte; stops early when emit returns false.
template <typename Emit>
bool decode(const unsigned char* data, int length, Emit emit) {
    unsigned char qctl = kermit_params.own_qctl;
    for (int i = 0; i < length; ++i) {
        unsigned char b = data[i];
        if (b == qctl) {
            ++i;
            // A prefix at the end pairs with the NUL that follows the data.
            unsigned char b2 = i < length ? data[i] : 0;
            if ((b2 & 0x7F) != qctl) b2 = kermit_ctl(b2);
            b = b2;
        }
        if (!emit(b)) return false;
    }
    return true;
}

// Reads one packet from behind its mark: the type, 0 for a time-out, a bad
// LEN or a wrong check, or restart when a new mark interrupted it (only a full
// SOH counts inside a packet).
constexpr int restart = -2;

int read_inside(int* b) {
    *b = read_byte();
    if (*b < 0) return 0;
    return *b == kermit_mark ? restart : 1;
}

int read_after_mark(int* length, int* seq, unsigned char* data) {
    int len_byte, seq_byte, type, b, r;
    if ((r = read_inside(&len_byte)) != 1) return r;
    // LEN announces 0 to 92 data bytes (0x23 to 0x7F); anything else cannot
    // be a packet, and the data field is laid out for no more.
    if (len_byte < 0x23 || len_byte > 0x23 + kermit_max_received) return 0;
    int len = len_byte - 35;
    if ((r = read_inside(&seq_byte)) != 1) return r;
    if ((r = read_inside(&type)) != 1) return r;
    unsigned sum = static_cast<unsigned>(len_byte + seq_byte + type);
    for (int i = 0; i < len; ++i) {
        if ((r = read_inside(&b)) != 1) return r;
        data[i] = static_cast<unsigned char>(b);
        sum += static_cast<unsigned>(b);
    }
    data[len] = 0;
    int check;
    if ((r = read_inside(&check)) != 1) return r;
    if ((r = read_inside(&b)) != 1) return r;   // the terminator, whatever the peer uses
    *length = len;
    *seq = seq_byte - 32;
    return kermit_block_check(sum) == check - 32 ? type : 0;
}

}  // namespace

void kermit_defaults() {
    kermit_params.own_maxl = 80;
    kermit_params.own_time = 30;
    kermit_params.own_npad = 0;
    kermit_params.own_padc = 0;
    kermit_params.own_eol = 13;
    kermit_params.own_qctl = default_qctl;
    kermit_params.peer_maxl = 80;
    kermit_params.peer_npad = 0;
    kermit_params.peer_padc = 0;
    kermit_params.peer_eol = 13;
    kermit_params.peer_qctl = default_qctl;
}

int kermit_build_init(unsigned char* out) {
    out[0] = kermit_tochar(kermit_params.own_maxl);
    out[1] = kermit_tochar(kermit_params.own_time);
    out[2] = kermit_tochar(kermit_params.own_npad);
    out[3] = kermit_ctl(kermit_params.own_padc);
    out[4] = kermit_tochar(kermit_params.own_eol);
    out[5] = kermit_params.own_qctl;
    return kermit_init_size;
}

void kermit_parse_init(const unsigned char* data, int length) {
    if (length >= 1) {
        unsigned char maxl = static_cast<unsigned char>(kermit_unchar(data[0]));
        // Our data fields are laid out for basic packets only.
        kermit_params.peer_maxl = maxl > basic_maxl ? basic_maxl : maxl;
    }
    if (length >= 3) kermit_params.peer_npad = static_cast<unsigned char>(kermit_unchar(data[2]));
    if (length >= 4) kermit_params.peer_padc = kermit_ctl(data[3]);
    if (length >= 5) kermit_params.peer_eol = static_cast<unsigned char>(kermit_unchar(data[4]));
    // A prefix must not be a control, a blank, or one of the characters 0x3F
    // to 0x5F that a prefixed control turns into: with '@' a NUL would go out
    // as "@@" and arrive as '@'. Any such offer keeps ours.
    const bool usable_prefix = length >= 6 && ((data[5] >= 0x21 && data[5] <= 0x3E) || (data[5] >= 0x60 && data[5] <= 0x7E));
    if (usable_prefix) kermit_params.peer_qctl = data[5];
}

int kermit_block_check(unsigned sum) {
    sum &= 0xFF;
    return static_cast<int>((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

void kermit_send_packet(char type, int seq, int length, const unsigned char* data) {
    if (length < 0) length = 0;
    if (length > kermit_max_data) length = kermit_max_data;
    int n = 0;
    for (int i = 0; i < kermit_params.peer_npad; ++i) outgoing[n++] = kermit_params.peer_padc;
    outgoing[n++] = kermit_mark;
    int check_start = n;
    outgoing[n++] = kermit_tochar(length + 3);
    outgoing[n++] = kermit_tochar(seq & 63);
    outgoing[n++] = static_cast<unsigned char>(type);
    if (length > 0) std::memcpy(outgoing + n, data, length);
    n += length;
    unsigned sum = 0;
    for (int i = check_start; i < n; ++i) sum += outgoing[i];
    outgoing[n++] = kermit_tochar(kermit_block_check(sum));
    outgoing[n++] = kermit_params.peer_eol;
    if (link_send(outgoing, n) != n) show_message("write failed");
}

int kermit_read_packet(int* length, int* seq, unsigned char* data) {
    int b;
    do {
        b = read_byte();
        if (b < 0) return 0;
    } while ((b & 0x7F) != kermit_mark);
    for (;;) {
        int type = read_after_mark(length, seq, data);
        if (type != restart) return type;
    }
}

int kermit_encode_text(const char* text, unsigned char* out) {
    int n = 0;
    int bound = encode_bound();
    for (const char* p = text; *p != '\0'; ++p) {
        n = encode_byte(static_cast<unsigned char>(*p), out, n);
        if (n >= bound) break;
    }
    return n;
}

int kermit_encode_file(std::FILE* file, unsigned char* out) {
    int n = 0;
    int bound = encode_bound();
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) {
            if (std::ferror(file)) return -1;
            break;
        }
        n = encode_byte(static_cast<unsigned char>(c), out, n);
        if (n >= bound) break;
    }
    return n;
}

void kermit_decode_text(char* out, int out_size, const unsigned char* data, int length) {
    if (out_size <= 0) return;
    int n = 0;
    decode(data, length, [&](unsigned char b) {
        if (n >= out_size - 1) return false;
        out[n++] = static_cast<char>(b);
        return true;
    });
    out[n] = '\0';
}

int kermit_decode_file(std::FILE* file, const unsigned char* data, int length) {
    return decode(data, length, [&](unsigned char b) { return std::fputc(b, file) != EOF; }) ? 1 : 0;
}

void kermit_reader_clear() { byte_reader_clear(&reader); }

int kermit_reader_pending() { return byte_reader_pending(&reader); }
