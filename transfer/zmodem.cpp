#include "transfer/zmodem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "commands/message_line.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/files_replace.h"
#include "platform/locale_text.h"
#include "screen/screen.h"
#include "transfer/byte_reader.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

char zmodem_reason[128] = "";
bool zmodem_stopped = false;
int zmodem_wait = 100;

namespace fs = std::filesystem;

// --- check values -----------------------------------------------------------

uint16_t zmodem_crc16(uint16_t crc, unsigned char byte) {
    unsigned c = crc ^ (static_cast<unsigned>(byte) << 8);
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    return static_cast<uint16_t>(c & 0xFFFF);
}

uint32_t zmodem_crc32(uint32_t crc, unsigned char byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
}

uint32_t zmodem_position(const ZmodemHeader& h) {
    return static_cast<uint32_t>(h.data[0]) | static_cast<uint32_t>(h.data[1]) << 8 |
           static_cast<uint32_t>(h.data[2]) << 16 | static_cast<uint32_t>(h.data[3]) << 24;
}

ZmodemHeader zmodem_header(int type, uint32_t position) {
    ZmodemHeader h;
    h.type = type;
    for (int i = 0; i < 4; ++i) h.data[i] = static_cast<unsigned char>(position >> (8 * i));
    return h;
}

// --- encoding ---------------------------------------------------------------

void ZmodemEncoder::put(std::string& out, unsigned char c) {
    bool escape = false;
    switch (c) {
    case zdle: case 0x10: case 0x11: case 0x13: case 0x90: case 0x91: case 0x93:
        escape = true;
        break;
    case 0x0D: case 0x8D:
        // "@" CR would reach a packet switch's command mode.
        escape = escape_controls || (last & 0x7F) == '@';
        break;
    default:
        escape = escape_controls && (c & 0x60) == 0;
        break;
    }
    if (escape) {
        out += static_cast<char>(zdle);
        c ^= 0x40;
    }
    out += static_cast<char>(c);
    last = c;
}

namespace {

const char hex_digits[] = "0123456789abcdef";

void put_hex(std::string& out, unsigned char c) {
    out += hex_digits[c >> 4];
    out += hex_digits[c & 15];
}

}  // namespace

std::string zmodem_hex_header(const ZmodemHeader& h) {
    std::string out = {static_cast<char>(zpad), static_cast<char>(zpad), static_cast<char>(zdle),
                       static_cast<char>(zhex)};
    uint16_t crc = zmodem_crc16(0, static_cast<unsigned char>(h.type));
    put_hex(out, static_cast<unsigned char>(h.type));
    for (unsigned char c : h.data) {
        crc = zmodem_crc16(crc, c);
        put_hex(out, c);
    }
    put_hex(out, static_cast<unsigned char>(crc >> 8));
    put_hex(out, static_cast<unsigned char>(crc & 0xFF));
    out += "\r\x8a";
    // The peer may have stopped its output with XOFF; these two need no
    // answer to come, so they go without.
    if (h.type != zfin && h.type != zack) out += '\x11';
    return out;
}

std::string zmodem_binary_header(ZmodemEncoder& e, const ZmodemHeader& h, bool crc32) {
    std::string out = {static_cast<char>(zpad), static_cast<char>(zdle), static_cast<char>(crc32 ? zbin32 : zbin)};
    const unsigned char type = static_cast<unsigned char>(h.type);
    e.put(out, type);
    if (crc32) {
        uint32_t crc = zmodem_crc32(0xFFFFFFFFu, type);
        for (unsigned char c : h.data) {
            crc = zmodem_crc32(crc, c);
            e.put(out, c);
        }
        crc = ~crc;
        for (int i = 0; i < 4; ++i) e.put(out, static_cast<unsigned char>(crc >> (8 * i)));
    } else {
        uint16_t crc = zmodem_crc16(0, type);
        for (unsigned char c : h.data) {
            crc = zmodem_crc16(crc, c);
            e.put(out, c);
        }
        e.put(out, static_cast<unsigned char>(crc >> 8));
        e.put(out, static_cast<unsigned char>(crc & 0xFF));
    }
    return out;
}

std::string zmodem_subpacket(ZmodemEncoder& e, const unsigned char* data, size_t n, unsigned char end, bool crc32) {
    std::string out;
    out.reserve(n + n / 16 + 16);
    for (size_t i = 0; i < n; ++i) e.put(out, data[i]);
    out += static_cast<char>(zdle);
    out += static_cast<char>(end);
    e.last = end;
    if (crc32) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) crc = zmodem_crc32(crc, data[i]);
        crc = ~zmodem_crc32(crc, end);
        for (int i = 0; i < 4; ++i) e.put(out, static_cast<unsigned char>(crc >> (8 * i)));
    } else {
        uint16_t crc = 0;
        for (size_t i = 0; i < n; ++i) crc = zmodem_crc16(crc, data[i]);
        crc = zmodem_crc16(crc, end);
        e.put(out, static_cast<unsigned char>(crc >> 8));
        e.put(out, static_cast<unsigned char>(crc & 0xFF));
    }
    return out;
}

// --- decoding ---------------------------------------------------------------

namespace {

constexpr bool is_flow_control(int c) { return c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93; }

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes skipped looking for a header before the search counts as failed.
// Streamed data the receiver refused can be long in flight.
constexpr int garbage_limit = 1 << 17;

}  // namespace

int ZmodemDecoder::raw() { return next(context, tenths); }

int ZmodemDecoder::unescaped() {
    int c;
    do {
        c = raw();
        if (c < 0) return c;
    } while (is_flow_control(c));
    if (c != zdle) return c;
    int cancels = 1;
    for (;;) {
        c = raw();
        if (c < 0) return c;
        if (is_flow_control(c)) continue;
        if (c == zdle) {
            if (++cancels >= 5) return zmodem_cancelled;
            continue;
        }
        if (cancels > 1) return zmodem_error;
        switch (c) {
        case zcrce: case zcrcg: case zcrcq: case zcrcw: return zmodem_frame_end | c;
        case 'l': return 0x7F;
        case 'm': return 0xFF;
        default: break;
        }
        if ((c & 0x60) == 0x40) return c ^ 0x40;
        return zmodem_error;
    }
}

int ZmodemDecoder::header(ZmodemHeader* h) {
    for (int skipped = 0; skipped < garbage_limit; ++skipped) {
        const int c = raw();
        if (c < 0) return c;
        if (c == zdle) {
            if (++cans >= 5) return zmodem_cancelled;
            continue;
        }
        cans = 0;
        if (c != zpad) continue;
        const int type = header_after_pad(h);
        // A "*" among data that starts no header is more of the same.
        if (type != zmodem_not_header) return type;
    }
    return zmodem_error;
}

int ZmodemDecoder::header_after_pad(ZmodemHeader* h) {
    int c;
    do {
        c = raw();
        if (c < 0) return c;
    } while (c == zpad || is_flow_control(c));
    if (c != zdle) return zmodem_not_header;
    do {
        c = raw();
        if (c < 0) return c;
    } while (is_flow_control(c));
    h->format = c;
    if (c == zhex) {
        unsigned char bytes[7];
        for (unsigned char& b : bytes) {
            int hi, lo;
            do hi = raw(); while (is_flow_control(hi));
            if (hi < 0) return hi;
            do lo = raw(); while (is_flow_control(lo));
            if (lo < 0) return lo;
            if (hex_value(hi) < 0 || hex_value(lo) < 0) return zmodem_error;
            b = static_cast<unsigned char>(hex_value(hi) << 4 | hex_value(lo));
        }
        uint16_t crc = 0;
        for (int i = 0; i < 5; ++i) crc = zmodem_crc16(crc, bytes[i]);
        if (crc != (bytes[5] << 8 | bytes[6])) return zmodem_error;
        h->type = bytes[0];
        std::memcpy(h->data, bytes + 1, 4);
        // The CR LF that follows is left for the next search to skip.
        return h->type;
    }
    if (c != zbin && c != zbin32) return zmodem_not_header;
    const int check = c == zbin32 ? 4 : 2;
    unsigned char bytes[9];
    for (int i = 0; i < 5 + check; ++i) {
        const int b = unescaped();
        if (b < 0) return b;
        if (b & zmodem_frame_end) return zmodem_error;
        bytes[i] = static_cast<unsigned char>(b);
    }
    if (c == zbin32) {
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 0; i < 5; ++i) crc = zmodem_crc32(crc, bytes[i]);
        crc = ~crc;
        const uint32_t got = static_cast<uint32_t>(bytes[5]) | static_cast<uint32_t>(bytes[6]) << 8 |
                             static_cast<uint32_t>(bytes[7]) << 16 | static_cast<uint32_t>(bytes[8]) << 24;
        if (crc != got) return zmodem_error;
    } else {
        uint16_t crc = 0;
        for (int i = 0; i < 5; ++i) crc = zmodem_crc16(crc, bytes[i]);
        if (crc != (bytes[5] << 8 | bytes[6])) return zmodem_error;
    }
    h->type = bytes[0];
    std::memcpy(h->data, bytes + 1, 4);
    return h->type;
}

int ZmodemDecoder::subpacket(int format, unsigned char* data, int max, int* n) {
    *n = 0;
    int end = 0;
    for (;;) {
        const int c = unescaped();
        if (c < 0) return c;
        if (c & zmodem_frame_end) {
            end = c & 0xFF;
            break;
        }
        if (*n >= max) return zmodem_error;
        data[(*n)++] = static_cast<unsigned char>(c);
    }
    if (format == zbin32) {
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 0; i < *n; ++i) crc = zmodem_crc32(crc, data[i]);
        crc = ~zmodem_crc32(crc, static_cast<unsigned char>(end));
        uint32_t got = 0;
        for (int i = 0; i < 4; ++i) {
            const int b = unescaped();
            if (b < 0) return b;
            if (b & zmodem_frame_end) return zmodem_error;
            got |= static_cast<uint32_t>(b) << (8 * i);
        }
        if (got != crc) return zmodem_error;
    } else {
        uint16_t crc = 0;
        for (int i = 0; i < *n; ++i) crc = zmodem_crc16(crc, data[i]);
        crc = zmodem_crc16(crc, static_cast<unsigned char>(end));
        int got = 0;
        for (int i = 0; i < 2; ++i) {
            const int b = unescaped();
            if (b < 0) return b;
            if (b & zmodem_frame_end) return zmodem_error;
            got = got << 8 | b;
        }
        if (got != crc) return zmodem_error;
    }
    return zmodem_frame_end | end;
}

// --- file information ---------------------------------------------------------

ZmodemFileInfo zmodem_parse_file_info(const unsigned char* data, int n) {
    ZmodemFileInfo info;
    int i = 0;
    while (i < n && data[i] != 0) ++i;
    info.name.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(i));
    if (i < n) ++i;
    // Size in decimal, time in octal; anything malformed is left unknown.
    auto number = [&](int base, int64_t* out) {
        while (i < n && data[i] == ' ') ++i;
        int64_t v = 0;
        int digits = 0;
        while (i < n && data[i] >= '0' && data[i] < '0' + (base == 8 ? 8 : 10) && digits < 18) {
            v = v * base + (data[i] - '0');
            ++i;
            ++digits;
        }
        if (digits > 0) *out = v;
        return digits > 0;
    };
    if (number(10, &info.size)) number(8, &info.time);
    return info;
}

std::string zmodem_file_info(const std::string& name, int64_t size, int64_t time, int files_left,
                             int64_t bytes_left) {
    std::string out = name;
    out += '\0';
    char rest[128];
    std::snprintf(rest, sizeof rest, "%lld %llo 100644 0 %d %lld", static_cast<long long>(size),
                  static_cast<unsigned long long>(time < 0 ? 0 : time), files_left,
                  static_cast<long long>(bytes_left));
    out += rest;
    out += '\0';
    return out;
}

std::string zmodem_local_name(const std::string& peer_name) {
    // Converted first: a Shift-JIS trail byte can look like a backslash.
    const std::string name = locale_text::name_from_peer(peer_name);
    const size_t last = name.find_last_of("/\\");
    std::string part = last == std::string::npos ? name : name.substr(last + 1);
    for (char& c : part)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (part.size() > 255) part.resize(255);
    if (part == "." || part == "..") return "";
    return part;
}

// --- the link and the keyboard ---------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto key_look_interval = std::chrono::milliseconds(50);
Clock::time_point last_key_look;

bool escape_typed(bool waited) {
    if (zmodem_stopped) return true;
    const auto now = Clock::now();
    if (!waited && now - last_key_look < key_look_interval) return false;
    last_key_look = now;
    if (escape_key_pressed()) zmodem_stopped = true;
    return zmodem_stopped;
}

ByteReader reader = {.stop = escape_typed};
// Bytes a poll may take: the whole session belongs to the protocol, except
// its very end, read one byte at a time so what the host sends after it
// stays for the display.
int read_ahead = byte_reader_size;

int next_byte(void*, int tenths) { return byte_read(&reader, tenths, read_ahead); }

ZmodemDecoder decoder = {.next = next_byte};

// A write may take only part of the bytes when the line drains slower than
// its time-out (a serial port at a low rate, a paced line): the rest goes
// as long as the line keeps taking bytes.
void send(const std::string& bytes) {
    const char* p = bytes.data();
    int left = static_cast<int>(bytes.size());
    for (int idle = 0; left > 0 && idle < 100;) {
        const int n = link_send(p, left);
        if (n < 0) return;
        idle = n == 0 ? idle + 1 : 0;
        p += n;
        left -= n;
    }
}

// Eight CAN make the peer's ZMODEM program give up (five are enough), and
// the backspaces take them back off a command line that saw them instead.
void cancel_peer() {
    std::string bytes(8, '\x18');
    bytes += std::string(8, '\x08');
    send(bytes);
}

void set_reason(const char* text) { std::snprintf(zmodem_reason, sizeof zmodem_reason, "%s", text); }

int fail(const char* text) {
    if (zmodem_reason[0] == '\0') set_reason(zmodem_stopped ? "User Abort" : text);
    return 1;
}

// A failure code from the decoder as a reason.
int fail_with(int code, const char* otherwise) {
    if (zmodem_stopped) return fail("User Abort");
    if (code == zmodem_cancelled) return fail("cancelled by peer");
    return fail(otherwise);
}

void start_session() {
    zmodem_stopped = false;
    zmodem_reason[0] = '\0';
    last_key_look = Clock::now();
    read_ahead = byte_reader_size;
    decoder.tenths = zmodem_wait;
    decoder.cans = 0;
}

// Ten failures in a row without progress end a transfer.
constexpr int max_errors = 10;

unsigned char buffer[zmodem_max_subpacket];

// --- receiving ------------------------------------------------------------------

// What the receiver tells the sender: full duplex, receiving while writing
// the disk, CRC-32 welcome; no window (the sender streams).
void send_zrinit() {
    ZmodemHeader h = zmodem_header(zrinit, 0);
    h.data[3] = zmodem_canfdx | zmodem_canovio | zmodem_canfc32;
    send(zmodem_hex_header(h));
}

void send_position(int type, uint32_t position) { send(zmodem_hex_header(zmodem_header(type, position))); }

struct Incoming {
    ReplaceFile file;
    std::string name;     // local name, in the locale's code
    ZmodemFileInfo info;
    uint32_t position = 0;
};

// Copies what an existing file holds into the temporary file, so a resumed
// transfer appends to it; returns the length copied.
uint32_t copy_existing(Incoming& in) {
    std::FILE* old = std::fopen(in.name.c_str(), "rb");
    if (old == nullptr) return 0;
    uint32_t copied = 0;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, old)) > 0) {
        if (std::fwrite(buffer, 1, n, in.file.file) != n) break;
        copied += static_cast<uint32_t>(n);
    }
    std::fclose(old);
    return copied;
}

void keep_time(const std::string& name, int64_t time) {
    if (time <= 0) return;
    files_set_modified_time(name.c_str(), time);
}

// The data of one file, after ZRPOS was sent. Returns 0 when the file is
// complete, 1 on failure.
int receive_data(Incoming& in) {
    int errors = 0;
    ZmodemHeader h;
    for (;;) {
        const int type = decoder.header(&h);
        if (zmodem_stopped || type == zmodem_cancelled) return fail_with(type, "");
        if (type == zdata) {
            if (zmodem_position(h) != in.position) {
                // Data from elsewhere: skipped until it starts again where asked.
                if (++errors > max_errors) return fail("too many errors");
                send_position(zrpos, in.position);
                continue;
            }
            for (;;) {
                int n = 0;
                const int end = decoder.subpacket(h.format, buffer, zmodem_max_subpacket, &n);
                if (zmodem_stopped || end == zmodem_cancelled) return fail_with(end, "");
                if (end < 0) {
                    if (++errors > max_errors) return fail(end == zmodem_timeout ? "timed out" : "too many errors");
                    send_position(zrpos, in.position);
                    break;
                }
                if (n > 0 && std::fwrite(buffer, 1, static_cast<size_t>(n), in.file.file) != static_cast<size_t>(n)) {
                    send_position(zferr, in.position);
                    return fail("write error");
                }
                in.position += static_cast<uint32_t>(n);
                errors = 0;
                progress_bytes(in.position);
                const int kind = end & 0xFF;
                if (kind == zcrcw || kind == zcrcq) send_position(zack, in.position);
                if (kind == zcrcw || kind == zcrce) break;
            }
            continue;
        }
        if (type == zeof) {
            // An end that does not match what was received is a late one.
            if (zmodem_position(h) != in.position) continue;
            if (std::fflush(in.file.file) != 0) {
                send_position(zferr, in.position);
                return fail("write error");
            }
            if (!replace_commit(&in.file)) {
                send_position(zferr, in.position);
                return fail("write error");
            }
            keep_time(in.name, in.info.time);
            return 0;
        }
        if (type == zfile) {
            // The sender did not hear the ZRPOS: its data subpacket is read
            // off and the answer repeated.
            int n = 0;
            decoder.subpacket(h.format, buffer, zmodem_max_subpacket, &n);
        }
        if (type == zfin || type == zabort) return fail("ended by peer");
        if (++errors > max_errors) return fail(type == zmodem_timeout ? "timed out" : "too many errors");
        send_position(zrpos, in.position);
    }
}

// A ZFILE's subpacket was read into buffer: opens the file and runs its
// data. Returns 0 when done or skipped, 1 on failure.
int receive_file(int n, const ZmodemHeader& h) {
    Incoming in;
    in.info = zmodem_parse_file_info(buffer, n);
    in.name = zmodem_local_name(in.info.name);
    if (in.name.empty() || !replace_open(&in.file, in.name.c_str())) {
        send_position(zskip, 0);
        return 0;
    }
    progress_start('r', in.name.c_str());
    // A resumed file goes on from what an earlier try left, when that is
    // less than the whole file.
    if (h.data[3] == zmodem_resume && in.info.size > 0) {
        std::error_code ec;
        const auto have = fs::file_size(in.name, ec);
        if (!ec && static_cast<int64_t>(have) < in.info.size) in.position = copy_existing(in);
    }
    progress_size(in.info.size);
    progress_bytes(in.position);
    send_position(zrpos, in.position);
    const int result = receive_data(in);
    replace_abandon(&in.file);
    if (result == 0) progress_finish(1, "");
    return result;
}

int receive_session() {
    int errors = 0;
    ZmodemHeader h;
    send_zrinit();
    for (;;) {
        const int type = decoder.header(&h);
        if (zmodem_stopped || type == zmodem_cancelled) return fail_with(type, "");
        switch (type) {
        case zsinit: {
            // The sender's attention string is not needed: this side never
            // has to interrupt it.
            int n = 0;
            const int end = decoder.subpacket(h.format, buffer, zmodem_max_subpacket, &n);
            if (end < 0) {
                if (end == zmodem_cancelled) return fail_with(end, "");
                if (++errors > max_errors) return fail("too many errors");
                send_position(znak, 0);
                break;
            }
            send_position(zack, 1);
            break;
        }
        case zfile: {
            int n = 0;
            const int end = decoder.subpacket(h.format, buffer, zmodem_max_subpacket - 1, &n);
            if (end < 0) {
                if (end == zmodem_cancelled) return fail_with(end, "");
                if (++errors > max_errors) return fail("too many errors");
                send_position(znak, 0);
                break;
            }
            if (receive_file(n, h) != 0) return 1;
            errors = 0;
            send_zrinit();
            break;
        }
        case zfin:
            send(zmodem_hex_header(zmodem_header(zfin, 0)));
            // "OO" ends the session; what follows is the host's again.
            read_ahead = 1;
            for (int i = 0; i < 2; ++i)
                if (byte_read(&reader, 5, 1) != 'O') break;
            return 0;
        case zcommand:
            // No command from the host is ever run here.
            send_position(zcompl, 1);
            break;
        case zfreecnt:
            send_position(zack, 0xFFFFFFFFu);
            break;
        case zabort:
            send(zmodem_hex_header(zmodem_header(zfin, 0)));
            return fail("ended by peer");
        default:
            if (++errors > max_errors) return fail(type == zmodem_timeout ? "timed out" : "too many errors");
            send_zrinit();
            break;
        }
    }
}

// --- sending ----------------------------------------------------------------------

struct Peer {
    bool crc32 = false;
    bool escape_controls = false;
    uint32_t window = 0;   // bytes the receiver takes before it must answer; 0 streams
};
Peer peer;
ZmodemEncoder encoder;

void send_binary(int type, uint32_t position, unsigned char flag0 = 0) {
    ZmodemHeader h = zmodem_header(type, position);
    if (flag0 != 0) h.data[3] = flag0;
    send(zmodem_binary_header(encoder, h, peer.crc32));
}

// Waits for the receiver's ZRINIT, asking with ZRQINIT; 0 when it came.
int wait_zrinit() {
    ZmodemHeader h;
    send(zmodem_hex_header(zmodem_header(zrqinit, 0)));
    for (int errors = 0; errors <= max_errors; ++errors) {
        const int type = decoder.header(&h);
        if (zmodem_stopped || type == zmodem_cancelled) return fail_with(type, "");
        if (type == zrinit) {
            peer.crc32 = (h.data[3] & zmodem_canfc32) != 0;
            peer.escape_controls = (h.data[3] & zmodem_escctl) != 0;
            peer.window = static_cast<uint32_t>(h.data[0]) | static_cast<uint32_t>(h.data[1]) << 8;
            encoder.escape_controls = peer.escape_controls;
            return 0;
        }
        if (type == zchallenge) {
            send_position(zack, zmodem_position(h));
            continue;
        }
        if (type == zrqinit) return fail("the other side sends too");
        send(zmodem_hex_header(zmodem_header(zrqinit, 0)));
    }
    return fail("no receiver");
}

// A header from the receiver while data streams, if one is coming; other
// bytes (flow control, noise) are dropped. Returns the type or -1.
int answer_waiting(ZmodemHeader* h) {
    while (byte_waiting(&reader)) {
        const int c = byte_read(&reader, 1, read_ahead);
        if (c == zpad) {
            decoder.tenths = 10;
            const int type = decoder.header_after_pad(h);
            decoder.tenths = zmodem_wait;
            if (type >= 0 || type == zmodem_cancelled) return type;
        } else if (c == zdle) {
            if (++decoder.cans >= 5) return zmodem_cancelled;
        } else {
            decoder.cans = 0;
        }
    }
    return -1;
}

uint32_t file_crc(std::FILE* f, uint32_t length) {
    std::fseek(f, 0, SEEK_SET);
    uint32_t crc = 0xFFFFFFFFu;
    uint32_t done = 0;
    size_t n;
    while (done < length && (n = std::fread(buffer, 1, std::min<size_t>(sizeof buffer, length - done), f)) > 0) {
        for (size_t i = 0; i < n; ++i) crc = zmodem_crc32(crc, buffer[i]);
        done += static_cast<uint32_t>(n);
    }
    return ~crc;
}

enum SendResult { file_sent = 0, file_failed = 1, file_skipped = 2 };

// Streams the file from `position` until the receiver has it all.
int send_data(std::FILE* f, uint32_t position, uint32_t size) {
    int errors = 0;
    uint32_t furthest = position;   // errors count again from 0 once past this
    // The receiver answers every stretch of data it cannot use, so data still
    // on its way when the sender went back draws more ZRPOS for the same
    // place; those are not new failures, and going back again for each would
    // keep the receiver out of step for as long as data is on the line. A
    // repeat is taken only once the data sent since the last restart is past
    // where the sender stood when it went back.
    uint32_t restarted_at = UINT32_MAX;
    uint32_t stood_at = 0;
    ZmodemHeader h;
    for (;;) {
        if (position > furthest) {
            furthest = position;
            errors = 0;
        }
        if (std::fseek(f, static_cast<long>(position), SEEK_SET) != 0) return fail("read error");
        send_binary(zdata, position);
        uint32_t since_answer = 0;
        bool restart = false;
        while (!restart) {
            if (escape_typed(false)) return fail("User Abort");
            const size_t n = std::fread(buffer, 1, zmodem_send_subpacket, f);
            if (n == 0 && std::ferror(f)) return fail("read error");
            const bool at_end = n < static_cast<size_t>(zmodem_send_subpacket) || position + n >= size;
            since_answer += static_cast<uint32_t>(n);
            const bool window_full = peer.window != 0 && since_answer + zmodem_send_subpacket > peer.window;
            const unsigned char end = at_end ? zcrce : window_full ? zcrcw : zcrcg;
            send(zmodem_subpacket(encoder, buffer, n, end, peer.crc32));
            position += static_cast<uint32_t>(n);
            progress_bytes(position);
            if (at_end) break;
            int type = -1;
            if (window_full) {
                // Nothing more until the receiver says where it is.
                type = decoder.header(&h);
                if (type == zack) {
                    since_answer = 0;
                    send_binary(zdata, position);
                    continue;
                }
            } else {
                type = answer_waiting(&h);
            }
            if (zmodem_stopped) return fail("User Abort");
            switch (type) {
            case -1: case zack: break;
            case zrpos:
                if (zmodem_position(h) == restarted_at && position <= stood_at) break;
                restarted_at = zmodem_position(h);
                stood_at = position;
                if (zmodem_position(h) > furthest) {
                    furthest = zmodem_position(h);
                    errors = 0;
                }
                if (++errors > max_errors) return fail("too many errors");
                position = std::min(zmodem_position(h), size);
                restart = true;
                break;
            case zskip: return file_skipped;
            case zmodem_cancelled: return fail("cancelled by peer");
            case zabort: case zfin: case zferr: return fail("ended by peer");
            default:
                if (window_full) {
                    if (++errors > max_errors) return fail("too many errors");
                    restart = true;
                }
                break;
            }
        }
        if (restart) continue;
        // The end: ZEOF until the receiver takes it or asks for more.
        for (;;) {
            send_binary(zeof, position);
            const int type = decoder.header(&h);
            if (zmodem_stopped || type == zmodem_cancelled) return fail_with(type, "");
            if (type == zrinit) return file_sent;
            if (type == zskip) return file_skipped;
            if (type == zrpos) {
                restarted_at = zmodem_position(h);
                stood_at = position;
                position = std::min(zmodem_position(h), size);
                restart = true;
                break;
            }
            if (type == zack) continue;
            if (type == zabort || type == zfin || type == zferr) return fail("ended by peer");
            if (++errors > max_errors) return fail(type == zmodem_timeout ? "timed out" : "too many errors");
        }
        if (++errors > max_errors) return fail("too many errors");
    }
}

int send_file(const std::string& path, int files_left, int64_t bytes_left) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return fail("failed to open");
    std::error_code ec;
    const auto size = static_cast<uint32_t>(fs::file_size(path, ec));
    if (ec) {
        std::fclose(f);
        return fail("failed to open");
    }
    long long modified = 0;
    const int64_t time = files_modified_time(path.c_str(), &modified) ? modified : 0;
    const std::string base = fs::path(path).filename().string();
    progress_start('s', base.c_str());
    progress_size(size);
    const std::string info = zmodem_file_info(base, size, time, files_left, bytes_left);
    int errors = 0;
    ZmodemHeader h;
    int result = file_failed;
    bool repeated_zrinit = false;
    bool continue_waiting = false;
    for (;;) {
        if (!continue_waiting) {
            send_binary(zfile, 0);
            send(zmodem_subpacket(encoder, reinterpret_cast<const unsigned char*>(info.data()), info.size(),
                                  zcrcw, peer.crc32));
        }
        const bool waited_again = continue_waiting;
        continue_waiting = false;
        const int type = decoder.header(&h);
        if (zmodem_stopped || type == zmodem_cancelled) {
            fail_with(type, "");
            break;
        }
        if (type == zrpos) {
            result = send_data(f, std::min(zmodem_position(h), size), size);
            break;
        }
        if (type == zskip) {
            result = file_skipped;
            break;
        }
        if (type == zrinit && !repeated_zrinit) {
            // A receiver that asked twice before the ZFILE came answers
            // it next: the file information goes again only if it asks
            // once more.
            repeated_zrinit = true;
            continue_waiting = !waited_again;
            if (continue_waiting) continue;
        }
        if (type == zcrc) {
            // The receiver compares what it has with the file's CRC.
            const uint32_t length = zmodem_position(h) == 0 ? size : std::min(zmodem_position(h), size);
            send_binary(zcrc, file_crc(f, length));
            const int next = decoder.header(&h);
            if (next == zrpos) {
                result = send_data(f, std::min(zmodem_position(h), size), size);
                break;
            }
            if (next == zskip) {
                result = file_skipped;
                break;
            }
        }
        if (type == zabort || type == zfin || type == zferr) {
            fail("ended by peer");
            break;
        }
        if (++errors > max_errors) {
            fail(type == zmodem_timeout ? "timed out" : "too many errors");
            break;
        }
    }
    std::fclose(f);
    if (result != file_failed) progress_finish(1, "");
    return result;
}

int send_session(const std::vector<std::string>& paths) {
    encoder = ZmodemEncoder{};
    peer = Peer{};
    if (wait_zrinit() != 0) return 1;
    int64_t bytes_left = 0;
    for (const std::string& p : paths) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        if (!ec) bytes_left += static_cast<int64_t>(size);
    }
    int files_left = static_cast<int>(paths.size());
    for (const std::string& p : paths) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        if (send_file(p, files_left, bytes_left) == file_failed) return 1;
        --files_left;
        if (!ec) bytes_left -= static_cast<int64_t>(size);
    }
    ZmodemHeader h;
    for (int tries = 0; tries < 4; ++tries) {
        send(zmodem_hex_header(zmodem_header(zfin, 0)));
        read_ahead = 1;
        const int type = decoder.header(&h);
        if (type == zfin) {
            send("OO");
            return 0;
        }
        if (zmodem_stopped || type == zmodem_cancelled) return fail_with(type, "");
    }
    // Every file arrived; only the farewell went unanswered.
    return 0;
}

}  // namespace

int zmodem_receive() {
    start_session();
    const int result = receive_session();
    if (result != 0 && (zmodem_stopped || std::strcmp(zmodem_reason, "cancelled by peer") != 0)) cancel_peer();
    return result;
}

int zmodem_send(const std::vector<std::string>& paths) {
    start_session();
    const int result = send_session(paths);
    if (result != 0 && std::strcmp(zmodem_reason, "cancelled by peer") != 0) cancel_peer();
    return result;
}

// --- commands -----------------------------------------------------------------------

namespace {

void finish_command(int result) {
    if (result == 0) {
        dos_beep(880, 50);
    } else {
        dos_beep(440, 50);
        progress_finish(0, zmodem_reason);
    }
}

}  // namespace

void zmodem_receive_command() {
    screen_save();
    progress_reset();
    finish_command(zmodem_receive());
    wait_key();
    screen_restore();
}

void zmodem_send_names(const std::vector<std::string>& paths) {
    progress_reset();
    finish_command(zmodem_send(paths));
}

void zmodem_send_command() {
    static char line[64];
    screen_save();
    show_message("ZMODEM Send File Name ? ");
    if (read_line(line, sizeof line) != nullptr) {
        const std::vector<std::string> names = transfer_names_from_line(line);
        if (!names.empty()) {
            zmodem_send_names(names);
            wait_key();
        } else if (line[0] != '\0') {
            show_message("no such file");
            wait_key();
        }
    }
    screen_restore();
}
