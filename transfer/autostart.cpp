#include "transfer/autostart.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "link/link.h"
#include "link/receive_queue.h"
#include "transfer/byte_reader.h"
#include "transfer/transfer.h"
#include "transfer/transfer_options.h"

namespace {

// "**", ZDLE, "B0", then "0" (ZRQINIT, from sz) or "1" (ZRINIT, from rz).
const unsigned char zmodem_start[] = {'*', '*', 0x18, 'B', '0'};
constexpr int zmodem_start_length = sizeof zmodem_start;

constexpr unsigned char kermit_mark = 0x01;   // SOH
// The longest Send-Init: mark, LEN, and 94 more.
constexpr int kermit_longest = 96;

struct Scanner {
    int zmodem_matched = 0;                     // bytes of zmodem_start seen
    unsigned char kermit[kermit_longest] = {};  // a Send-Init being read
    int kermit_length = 0;
};

// Only the display thread scans; the kept bytes pass to the keyboard
// thread through found, under the lock.
Scanner scanner;
std::mutex kept_mutex;
unsigned char kept[kermit_longest + 1024 + 8];
int kept_length = 0;
int kept_position = 0;
std::atomic<int> found{autostart_none};

constexpr int unchar(unsigned char c) { return c - 32; }

// A packet whose LEN byte says it is complete: SEQ 0, type S, the one-byte
// check right.
bool valid_send_init(const unsigned char* p, int length) {
    const int len = unchar(p[1]);
    if (length != len + 2 || p[2] != ' ' || p[3] != 'S') return false;
    unsigned sum = 0;
    for (int i = 1; i < length - 1; ++i) sum += p[i];
    const unsigned check = (sum + ((sum & 0xC0) >> 6)) & 0x3F;
    return p[length - 1] == check + 32;
}

// Feeds one byte to the Kermit matcher; true when a Send-Init just ended.
bool kermit_byte(unsigned char c) {
    Scanner& s = scanner;
    if (c == kermit_mark) {
        s.kermit[0] = c;
        s.kermit_length = 1;
        return false;
    }
    if (s.kermit_length == 0) return false;
    // Everything inside a packet is printable.
    if (c < 32 || c > 126) {
        s.kermit_length = 0;
        return false;
    }
    s.kermit[s.kermit_length++] = c;
    if (s.kermit_length == 2 && (unchar(c) < 3 || unchar(c) > 94)) {
        s.kermit_length = 0;
        return false;
    }
    if (s.kermit_length >= 3 && s.kermit_length == unchar(s.kermit[1]) + 2) {
        const bool ok = valid_send_init(s.kermit, s.kermit_length);
        if (!ok) s.kermit_length = 0;
        return ok;
    }
    return false;
}

// Feeds one byte to the ZMODEM matcher; the kind when a start just ended.
AutostartKind zmodem_byte(unsigned char c) {
    Scanner& s = scanner;
    if (s.zmodem_matched == zmodem_start_length) {
        s.zmodem_matched = 0;
        if (c == '0') return autostart_zmodem_receive;
        if (c == '1') return autostart_zmodem_send;
    }
    if (c == zmodem_start[s.zmodem_matched]) {
        ++s.zmodem_matched;
    } else {
        // "***" still holds a start of "**".
        s.zmodem_matched = c == '*' ? (s.zmodem_matched == 2 ? 2 : 1) : 0;
    }
    return autostart_none;
}

void keep(const unsigned char* start, int start_length, const unsigned char* rest, int rest_length) {
    std::lock_guard<std::mutex> guard(kept_mutex);
    kept_length = 0;
    kept_position = 0;
    std::memcpy(kept, start, static_cast<size_t>(start_length));
    rest_length = std::min<int>(rest_length, static_cast<int>(sizeof kept) - start_length);
    std::memcpy(kept + start_length, rest, static_cast<size_t>(std::max(rest_length, 0)));
    kept_length = start_length + std::max(rest_length, 0);
}

// The transfer's source: the kept bytes first, then the queue.
int kept_then_queue(unsigned char* destination, int max) {
    {
        std::lock_guard<std::mutex> guard(kept_mutex);
        if (kept_position < kept_length) {
            const int n = std::min(max, kept_length - kept_position);
            std::memcpy(destination, kept + kept_position, static_cast<size_t>(n));
            kept_position += n;
            return n;
        }
    }
    return queue_get(destination, max);
}

}  // namespace

int autostart_scan(const unsigned char* bytes, int n) {
    if (!transfer_options.autostart || found.load() != autostart_none) return n;
    for (int i = 0; i < n; ++i) {
        if (scanner.zmodem_matched == 0 && scanner.kermit_length == 0) {
            // Nothing under way: only a '*' or a mark can begin a start.
            const void* star = std::memchr(bytes + i, '*', static_cast<size_t>(n - i));
            const void* mark = std::memchr(bytes + i, kermit_mark, static_cast<size_t>(n - i));
            const int next_star = star ? static_cast<int>(static_cast<const unsigned char*>(star) - bytes) : n;
            const int next_mark = mark ? static_cast<int>(static_cast<const unsigned char*>(mark) - bytes) : n;
            i = std::min(next_star, next_mark);
            if (i == n) break;
        }
        const AutostartKind z = zmodem_byte(bytes[i]);
        if (z != autostart_none) {
            // The start began zmodem_start_length bytes back, perhaps in
            // the batch before.
            const int begins = std::max(0, i - zmodem_start_length);
            unsigned char start[zmodem_start_length + 1];
            std::memcpy(start, zmodem_start, zmodem_start_length);
            start[zmodem_start_length] = bytes[i];
            keep(start, zmodem_start_length + 1, bytes + i + 1, n - i - 1);
            scanner = Scanner{};
            found = z;
            return begins;
        }
        if (kermit_byte(bytes[i])) {
            const int length = scanner.kermit_length;
            const int begins = std::max(0, i + 1 - length);
            keep(scanner.kermit, length, bytes + i + 1, n - i - 1);
            scanner = Scanner{};
            found = autostart_kermit_receive;
            return begins;
        }
    }
    return n;
}

int autostart_kept(unsigned char* destination, int max) {
    std::lock_guard<std::mutex> guard(kept_mutex);
    const int n = std::min(max, kept_length - kept_position);
    std::memcpy(destination, kept + kept_position, static_cast<size_t>(std::max(n, 0)));
    return std::max(n, 0);
}

AutostartKind autostart_take() { return static_cast<AutostartKind>(found.exchange(autostart_none)); }

void autostart_reset() {
    scanner = Scanner{};
    found = autostart_none;
    std::lock_guard<std::mutex> guard(kept_mutex);
    kept_length = 0;
    kept_position = 0;
}

void autostart_run(AutostartKind kind) {
    void (*command)() = nullptr;
    switch (kind) {
    case autostart_zmodem_receive: command = zmodem_receive_command; break;
    case autostart_zmodem_send: command = zmodem_send_command; break;
    case autostart_kermit_receive: command = kermit_receive_command; break;
    default: return;
    }
    int (*const before)(unsigned char*, int) = byte_reader_source;
    byte_reader_source = kept_then_queue;
    link_transfer_mode(true);
    command();
    link_transfer_mode(false);
    byte_reader_source = before;
    std::lock_guard<std::mutex> guard(kept_mutex);
    kept_length = 0;
    kept_position = 0;
}
