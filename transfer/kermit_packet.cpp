#include "transfer/kermit_packet.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "commands/message_line.h"
#include "link/link.h"
#include "transfer/byte_reader.h"

KermitParams kermit_params;
unsigned char kermit_send_data[kermit_long_data + 8];
int kermit_send_length = 0;
unsigned char kermit_received_data[kermit_long_data + 1];

namespace {

constexpr int polls_per_byte = 11;   // tenths: about 1.1 s
constexpr unsigned char default_qctl = '#';
constexpr int basic_maxl = 94;
// Inside a packet that has begun, the rest comes at the line's pace: a
// pause this long means a byte was lost.
constexpr int polls_inside_packet = 3;
constexpr unsigned char capas_long = 2, capas_windows = 4, capas_attributes = 8, capas_more = 1;
constexpr unsigned char own_qbin_default = 'Y';
constexpr unsigned char own_rept_default = '~';

unsigned char outgoing[kermit_packet_size];
int wait_tenths = polls_per_byte;
int inside_wait_us = 0;
// Writes in a row that take nothing before a packet counts as not sent.
constexpr int write_attempts = 40;
int field_cap = 0;

// Bytes left unread outlive a transfer: they are the first the next one reads.
ByteReader reader;

// The next byte, or -1 after the time-out.
int read_byte() { return byte_read(&reader, polls_per_byte, kermit_reader_size); }

bool extended() { return kermit_params.own_extended && kermit_params.peer_extended; }

// Bytes a peer that reads by length still needs prefixed: NUL, the mark, the
// terminator, Ctrl-C (a host's interrupt) and XON/XOFF (a line's flow
// control), each also with bit 7. (The telnet link doubles 0xFF itself.)
bool must_prefix(unsigned char b) {
    switch (b & 0x7F) {
    case 0x00: case 0x01: case 0x03: case 0x0D: case 0x11: case 0x13: return true;
    default: return false;
    }
}

// Encodes one byte into out at n; returns the new length.
int encode_byte(unsigned char b, unsigned char* out, int n) {
    unsigned char qctl = kermit_params.peer_qctl;
    unsigned char b7 = b & 0x7F;
    if (!extended()) {
        if (b7 < 0x20 || b7 == 0x7F || b7 == qctl) {
            out[n++] = qctl;
            if (b7 != qctl) b = kermit_ctl(b);
        }
        out[n++] = b;
        return n;
    }
    const unsigned char qbin = kermit_params.qbin, rept = kermit_params.rept;
    if (qbin != 0 && (b & 0x80) != 0) {
        out[n++] = qbin;
        b = b7;
    }
    const bool control = b7 < 0x20 || b7 == 0x7F;
    // On a line with parity every control is prefixed: such lines pass
    // through terminal servers that act on them.
    if (control && (qbin != 0 || kermit_params.parity || must_prefix(b))) {
        out[n++] = qctl;
        b = kermit_ctl(b);
    } else if (b7 == qctl || (qbin != 0 && b7 == qbin) || (rept != 0 && b7 == rept)) {
        out[n++] = qctl;
    }
    out[n++] = b;
    return n;
}

// The characters a run of `count` bytes b takes, as encode_run writes it.
int run_width(unsigned char b, int count) {
    unsigned char one[8];
    const int w = encode_byte(b, one, 0);
    // A repeat prefix costs two characters: worth it from 3 plain bytes or 2
    // prefixed ones.
    return kermit_params.rept != 0 && count >= 2 && count * w > w + 2 ? w + 2 : count * w;
}

// Encodes a run of `count` equal bytes (count >= 1, at most 94).
int encode_run(unsigned char b, int count, unsigned char* out, int n) {
    if (kermit_params.rept != 0 && count >= 2) {
        unsigned char one[8];
        const int w = encode_byte(b, one, 0);
        if (run_width(b, count) < count * w) {
            out[n++] = kermit_params.rept;
            out[n++] = kermit_tochar(count);
            for (int i = 0; i < w; ++i) out[n++] = one[i];
            return n;
        }
    }
    for (int i = 0; i < count; ++i) n = encode_byte(b, out, n);
    return n;
}

// Data bytes one packet to the peer can hold now.
int field_room() {
    const int check = kermit_check_length();
    int room = kermit_params.long_send > 0 ? kermit_params.long_send - 7 - check
                                           : kermit_params.peer_maxl - 2 - check;
    if (field_cap > 0 && room > field_cap) room = field_cap;
    return room < 10 ? 10 : room;
}

// Basic: stop at MAXL - 8 or beyond. Extended: the longest encoded byte is 5
// characters, so stopping at the room less 4 never passes the room.
int encode_bound() { return extended() ? field_room() - 4 : kermit_params.peer_maxl - 8; }

// Calls emit for each decoded byte; stops early when emit returns false.
template <typename Emit>
bool decode(const unsigned char* data, int length, Emit emit) {
    unsigned char qctl = kermit_params.own_qctl;
    if (!extended()) {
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
    const unsigned char qbin = kermit_params.qbin, rept = kermit_params.rept;
    // Past the end reads the NUL behind the data.
    auto at = [&](int i) -> unsigned char { return i < length ? data[i] : 0; };
    for (int i = 0; i < length; ++i) {
        int count = 1;
        unsigned char b = data[i];
        if (rept != 0 && b == rept) {
            count = kermit_unchar(at(++i));
            if (count < 0) count = 0;
            b = at(++i);
        }
        unsigned char high = 0;
        if (qbin != 0 && b == qbin) {
            high = 0x80;
            b = at(++i);
        }
        if (b == qctl) {
            b = at(++i);
            const unsigned char b7 = b & 0x7F;
            if (b7 != qctl && !(qbin != 0 && b7 == qbin) && !(rept != 0 && b7 == rept)) b = kermit_ctl(b);
        }
        b = static_cast<unsigned char>(b | high);
        for (int k = 0; k < count; ++k)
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

int read_inside_masked(int* b, int tenths, int ahead, bool parity) {
    *b = byte_read(&reader, tenths, ahead);
    if (*b < 0) return 0;
    if (*b == kermit_mark || (parity && (*b & 0x7F) == kermit_mark)) return restart;
    return 1;
}

unsigned check_value(int type, const unsigned char* bytes, int n) {
    if (type == 3) return kermit_crc16(bytes, n);
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) sum += bytes[i];
    if (type == 2) return sum & 0xFFF;
    return static_cast<unsigned>(kermit_block_check(sum));
}

int check_chars(int type, unsigned value, unsigned char* out) {
    if (type == 3) {
        out[0] = kermit_tochar(static_cast<int>((value >> 12) & 0x0F));
        out[1] = kermit_tochar(static_cast<int>((value >> 6) & 0x3F));
        out[2] = kermit_tochar(static_cast<int>(value & 0x3F));
        return 3;
    }
    if (type == 2) {
        out[0] = kermit_tochar(static_cast<int>((value >> 6) & 0x3F));
        out[1] = kermit_tochar(static_cast<int>(value & 0x3F));
        return 2;
    }
    out[0] = kermit_tochar(static_cast<int>(value));
    return 1;
}

// The packet being read, from LEN to its last check character, as received.
unsigned char raw[kermit_long_data + 16];

// Whether raw[0..n) ends in a right check of `type` over what precedes it,
// the bytes seen through `mask`.
bool check_matches(int type, int n, unsigned char mask) {
    const int k = type == 3 ? 3 : type;
    if (n < k) return false;
    static unsigned char seen[kermit_long_data + 16];
    for (int i = 0; i < n; ++i) seen[i] = raw[i] & mask;
    unsigned char expected[3];
    check_chars(type, check_value(type, seen, n - k), expected);
    return std::memcmp(expected, seen + n - k, k) == 0;
}

// The extended reader: long packets, the agreed block check (a Send-Init
// again with check 1), bit 7 of a line with parity, a check character that is
// a control (a byte lost before it: the terminator came in its place) read as
// bad at once, no wait for the terminator.
int read_after_mark_extended(int* length, int* seq, unsigned char* data) {
    const bool parity = kermit_params.parity;
    const unsigned char mask = parity ? 0x7F : 0xFF;
    int b, r;
    int n = 0;
    auto take = [&](int ahead) {
        if (inside_wait_us > 0 && !byte_wait(&reader, inside_wait_us)) return r = 0;
        r = read_inside_masked(&b, polls_inside_packet, ahead, parity);
        if (r == 1) raw[n++] = static_cast<unsigned char>(b);
        return r;
    };
    if ((r = take(3)) != 1) return r;   // LEN
    const int len_char = b & 0x7F;
    const int type_check = kermit_params.check_type;
    const bool long_ok = kermit_params.own_long > 0;
    if ((r = take(2)) != 1) return r;   // SEQ
    if ((r = take(1)) != 1) return r;   // TYPE
    // LEN, SEQ and TYPE are printable: bit 7 on one of them, on a line not
    // known to have parity, may be parity; the packet is read and tried with
    // bit 7 cleared.
    const bool maybe_parity = !parity && ((raw[0] | raw[1] | raw[2]) & 0x80) != 0;
    int header = 3;
    int rest;
    if (len_char == 0x20) {
        if (!long_ok) return 0;
        if ((r = take(3)) != 1) return r;
        if ((r = take(2)) != 1) return r;
        if ((r = take(1)) != 1) return r;
        const unsigned char m = maybe_parity ? 0x7F : mask;
        unsigned hsum = 0;
        for (int i = 0; i < 5; ++i) hsum += raw[i] & m;
        if (kermit_tochar(kermit_block_check(hsum)) != (raw[5] & m)) return 0;
        const int x1 = kermit_unchar(raw[3] & m), x2 = kermit_unchar(raw[4] & m);
        if (x1 < 0 || x2 < 0 || x1 > 94 || x2 > 94) return 0;
        rest = x1 * 95 + x2;
        header = 6;
        if (rest > kermit_long_data + 3) return 0;
    } else {
        if (len_char < 0x20 + 3) return 0;
        rest = kermit_unchar(static_cast<unsigned char>(len_char)) - 2;
    }
    // A Send-Init (sent again) always carries check type 1.
    const int type = raw[2] & 0x7F;
    const int k = type == 'S' ? 1 : type_check;
    for (int i = 0; i < rest; ++i) {
        if ((r = take(rest - i)) != 1) return r;
        // The check characters are printable: a control among them means the
        // packet came short.
        if (i >= rest - k && (b & 0x7F) < 0x20) return 0;
    }
    unsigned char used_mask = mask;
    if (!check_matches(k, n, mask)) {
        if (!maybe_parity || !check_matches(k, n, 0x7F)) return 0;
        used_mask = 0x7F;
        kermit_params.parity = true;
    }
    const int data_length = n - header - k;
    if (data_length < 0) return 0;
    for (int i = 0; i < data_length; ++i) data[i] = raw[header + i] & used_mask;
    data[data_length] = 0;
    *length = data_length;
    *seq = (raw[1] & used_mask) - 32;
    if (*seq < 0 || *seq > 63) return 0;
    // The terminator is taken when it is here already; it is never waited for.
    // A printable byte there instead is the last check character of a packet
    // that a byte slipped into (a 16-bit check lets one such shift in 65536
    // pass); a terminator, a pad and the next mark are all controls.
    if (reader.unread == 0 && byte_waiting(&reader) && byte_read(&reader, 1, kermit_reader_size) >= 0) {
        // Held again: the byte is the reader's next one.
        --reader.position;
        ++reader.unread;
    }
    if (reader.unread > 0) {
        const int next = reader.buffer[reader.position] & 0x7F;
        if (next == kermit_params.own_eol) read_byte();
        else if (next >= 0x20 && next < 0x7F) return 0;
    }
    return type;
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
    kermit_params.own_extended = false;
    kermit_params.own_qbin = 'N';
    kermit_params.own_chkt = '1';
    kermit_params.own_rept = ' ';
    kermit_params.own_window = 1;
    kermit_params.own_long = 0;
    kermit_params.check_type = 1;
    kermit_params.qbin = 0;
    kermit_params.rept = 0;
    kermit_params.long_send = 0;
    kermit_params.window = 1;
    kermit_params.attributes = false;
    kermit_params.peer_extended = false;
    kermit_params.parity = false;
    wait_tenths = polls_per_byte;
    inside_wait_us = 0;
    field_cap = 0;
}

void kermit_offer_extensions() {
    kermit_params.own_extended = true;
    kermit_params.own_qbin = own_qbin_default;
    kermit_params.own_chkt = '3';
    kermit_params.own_rept = own_rept_default;
    kermit_params.own_window = kermit_window_max;
    kermit_params.own_long = kermit_receive_long;
}

int kermit_build_init(unsigned char* out) {
    out[0] = kermit_tochar(kermit_params.own_maxl);
    out[1] = kermit_tochar(kermit_params.own_time);
    out[2] = kermit_tochar(kermit_params.own_npad);
    out[3] = kermit_ctl(kermit_params.own_padc);
    out[4] = kermit_tochar(kermit_params.own_eol);
    out[5] = kermit_params.own_qctl;
    if (!kermit_params.own_extended) return kermit_init_size;
    // A line with parity asks for eighth-bit prefixing.
    out[6] = kermit_params.parity && kermit_params.own_qbin == 'Y' ? '&' : kermit_params.own_qbin;
    out[7] = kermit_params.own_chkt;
    out[8] = kermit_params.own_rept;
    out[9] = kermit_tochar(capas_long | capas_windows | capas_attributes);
    out[10] = kermit_tochar(kermit_params.own_window);
    out[11] = kermit_tochar(kermit_params.own_long / 95);
    out[12] = kermit_tochar(kermit_params.own_long % 95);
    return kermit_init_long_size;
}

int kermit_build_answer(unsigned char* out, int peer_length) {
    const bool own = kermit_params.own_extended;
    if (peer_length <= kermit_init_size) kermit_params.own_extended = false;
    const int n = kermit_build_init(out);
    kermit_params.own_extended = own;
    return n;
}

int kermit_check_length() { return kermit_params.check_type; }

unsigned kermit_crc16(const unsigned char* data, int length) {
    unsigned crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc & 0xFFFF;
}

namespace {

bool prefix_char(unsigned char c) { return (c >= 0x21 && c <= 0x3E) || (c >= 0x60 && c <= 0x7E); }

}  // namespace

void kermit_agree(const unsigned char* data, int length, bool answering) {
    KermitParams& k = kermit_params;
    k.peer_extended = false;
    k.check_type = 1;
    k.qbin = 0;
    k.rept = 0;
    k.long_send = 0;
    k.window = 1;
    k.attributes = false;
    if (!k.own_extended || length <= kermit_init_size) return;
    k.peer_extended = true;
    // Field 7, QBIN: "Y" agrees, "N" refuses, a prefix character asks.
    const unsigned char peer_qbin = data[6];
    const unsigned char own_qbin = k.parity ? '&' : k.own_qbin;
    if (prefix_char(peer_qbin) && peer_qbin != k.peer_qctl && (own_qbin == 'Y' || own_qbin == peer_qbin))
        k.qbin = peer_qbin;
    else if (peer_qbin == 'Y' && prefix_char(own_qbin))
        k.qbin = own_qbin;
    // Field 8, CHKT: the same type on both sides, else 1. The side that
    // answers takes the type asked for when it can.
    if (length >= 8 && data[7] >= '1' && data[7] <= '3') {
        if (answering) k.own_chkt = data[7];
        if (data[7] == k.own_chkt) k.check_type = data[7] - '0';
    } else if (answering) {
        k.own_chkt = '1';
    }
    // Field 9, REPT: the same prefix on both sides.
    if (length >= 9 && prefix_char(data[8]) && data[8] != k.peer_qctl && data[8] != k.own_qctl &&
        data[8] != k.qbin) {
        if (answering) k.own_rept = data[8];
        if (data[8] == k.own_rept) k.rept = data[8];
    } else if (answering) {
        k.own_rept = ' ';
    }
    // Field 10 on: CAPAS (its last byte has bit 0 clear), then WINDO, MAXLX1,
    // MAXLX2.
    if (length < 10) return;
    const int caps = kermit_unchar(data[9]);
    int at = 9;
    while (at < length && (kermit_unchar(data[at]) & capas_more) != 0 && kermit_unchar(data[at]) >= 0) ++at;
    ++at;
    if (caps < 0 || caps > 63) return;
    k.attributes = (caps & capas_attributes) != 0;
    if ((caps & capas_windows) != 0 && at < length) {
        const int w = kermit_unchar(data[at]);
        if (w >= 1) k.window = std::min(w, std::min(k.own_window, kermit_window_max));
        if (answering && k.window >= 1) k.own_window = k.window;
    }
    if ((caps & capas_long) != 0) {
        // Missing MAXLX fields mean 500.
        int most = 500;
        if (at + 2 < length) {
            const int x1 = kermit_unchar(data[at + 1]), x2 = kermit_unchar(data[at + 2]);
            if (x1 >= 0 && x1 <= 94 && x2 >= 0 && x2 <= 94) most = x1 * 95 + x2;
            else most = 0;
        }
        most = std::min(most, kermit_long_max);
        if (most > basic_maxl && k.own_long > 0) k.long_send = most;
    }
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
    kermit_send_packet_checked(type, seq, length, data, type == 'S' ? 1 : kermit_params.check_type);
}

void kermit_send_packet_checked(char type, int seq, int length, const unsigned char* data, int check_type) {
    if (length < 0) length = 0;
    const bool ext = kermit_params.own_extended && kermit_params.peer_extended;
    if (!ext) check_type = 1;
    const int k = check_type;
    const int normal_most = (ext ? kermit_params.peer_maxl : basic_maxl) - 2 - k;
    const bool long_packet = ext && kermit_params.long_send > 0 && length > normal_most;
    if (!ext && length > kermit_max_data) length = kermit_max_data;
    if (long_packet && length > kermit_params.long_send - 5 - k) length = kermit_params.long_send - 5 - k;
    if (ext && !long_packet && length > normal_most) length = normal_most < 0 ? 0 : normal_most;
    int n = 0;
    for (int i = 0; i < kermit_params.peer_npad; ++i) outgoing[n++] = kermit_params.peer_padc;
    outgoing[n++] = kermit_mark;
    int check_start = n;
    if (long_packet) {
        const int rest = length + k;
        outgoing[n++] = kermit_tochar(0);
        outgoing[n++] = kermit_tochar(seq & 63);
        outgoing[n++] = static_cast<unsigned char>(type);
        outgoing[n++] = kermit_tochar(rest / 95);
        outgoing[n++] = kermit_tochar(rest % 95);
        unsigned hsum = 0;
        for (int i = check_start; i < n; ++i) hsum += outgoing[i];
        outgoing[n] = kermit_tochar(kermit_block_check(hsum));
        ++n;
    } else {
        outgoing[n++] = kermit_tochar(length + 2 + k);
        outgoing[n++] = kermit_tochar(seq & 63);
        outgoing[n++] = static_cast<unsigned char>(type);
    }
    if (length > 0) std::memcpy(outgoing + n, data, length);
    n += length;
    n += check_chars(k, check_value(k, outgoing + check_start, n - check_start), outgoing + n);
    outgoing[n++] = kermit_params.peer_eol;
    if (!ext) {
        if (link_send(outgoing, n) != n) show_message("write failed");
        return;
    }
    // A long packet can outlast a link's write time-out on a slow line: the
    // rest goes on as long as the line takes some of it.
    int sent = 0;
    for (int idle = 0; sent < n && idle < write_attempts;) {
        const int r = link_send(outgoing + sent, n - sent);
        if (r < 0) break;
        sent += r;
        idle = r > 0 ? 0 : idle + 1;
    }
    if (sent != n) show_message("write failed");
}

int kermit_read_packet(int* length, int* seq, unsigned char* data) {
    int b;
    const bool ext = kermit_params.own_extended;
    do {
        b = ext ? byte_read(&reader, wait_tenths, kermit_reader_size) : read_byte();
        if (b < 0) return 0;
    } while ((b & 0x7F) != kermit_mark);
    for (;;) {
        int type = ext ? read_after_mark_extended(length, seq, data) : read_after_mark(length, seq, data);
        if (type != restart) return type;
    }
}

void kermit_set_wait(int tenths) { wait_tenths = tenths < 1 ? 1 : tenths; }

void kermit_set_inside_wait(int microseconds) {
    // Never longer than the wait inside a packet without it.
    inside_wait_us = microseconds < polls_inside_packet * 100000 ? std::max(microseconds, 0) : 0;
}

int kermit_field_limit() { return encode_bound(); }

void kermit_set_field_cap(int cap) { field_cap = cap; }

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
    if (extended()) {
        // A byte is taken only while the field still holds it with the run it
        // joins, so the field fills to the last character the peer allows; a
        // byte that does not fit is the one put back for the next field.
        const int room = field_room();
        const bool runs = kermit_params.rept != 0;
        int held = -1, count = 0, width = 0;   // the run not yet written, its width
        for (;;) {
            const int c = std::fgetc(file);
            if (c == EOF) {
                if (std::ferror(file)) return -1;
                break;
            }
            if (runs && c == held && count < 94) {
                const int w = run_width(static_cast<unsigned char>(c), count + 1);
                if (n + w > room) {
                    std::ungetc(c, file);
                    break;
                }
                ++count;
                width = w;
                continue;
            }
            const int w = run_width(static_cast<unsigned char>(c), 1);
            if (n + width + w > room) {
                std::ungetc(c, file);
                break;
            }
            if (held >= 0) n = encode_run(static_cast<unsigned char>(held), count, out, n);
            held = c;
            count = 1;
            width = w;
        }
        if (held >= 0) n = encode_run(static_cast<unsigned char>(held), count, out, n);
        return n;
    }
    const int bound = encode_bound();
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

bool kermit_bytes_waiting() { return byte_waiting(&reader); }

bool kermit_mark_within(int microseconds) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        if (reader.unread == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
            if (left <= 0 || !byte_wait(&reader, static_cast<int>(left))) return false;
            if (byte_read(&reader, 1, kermit_reader_size) < 0) continue;
            // Held again: the byte is the reader's next one.
            --reader.position;
            ++reader.unread;
        }
        if ((reader.buffer[reader.position] & 0x7F) == kermit_mark) return true;
        ++reader.position;
        --reader.unread;
    }
}

void kermit_reader_clear() { byte_reader_clear(&reader); }

int kermit_reader_pending() { return byte_reader_pending(&reader); }
