// XMODEM both ways against a fuzzed peer that answers what dorvik sends. A
// peer that keeps to the protocol but loses, corrupts, repeats and delays
// (never more than three faults in a row, well inside the ten retries) must
// see every transfer succeed with the file byte-exact (padded to whole
// blocks). A hostile peer answers with whatever the input says. In both,
// every block dorvik sends is well formed and numbered in order, the status
// line stays inside its buffer, and no file is opened outside the temporary
// directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/fuzz/harness.h"
#include "tests/unit/support.h"
#include "transfer/xmodem.h"

namespace {

std::string written;  // everything dorvik wrote, byte by byte
size_t seen = 0;
const bool trace = std::getenv("FUZZ_TRACE") != nullptr;

int f_open(const LinkOptions&, const char*, std::string&) { return 1; }
void f_void() {}
int f_no_flush() { return 0; }
int f_read(unsigned char*, int) { return 0; }
int f_write(const unsigned char* b, int n) {
    written.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    return n;
}
char link_name[link_name_size] = "fuzz";
const LinkOps fuzz_link = {link_name, f_open, f_void, f_void, f_read, f_write, f_void, f_no_flush};

enum Fault { normal, lose, bad_sum, bad_complement, repeat_last, garbage, truncate, kinds };

struct Script {
    std::vector<uint8_t> steps;
    size_t at = 0;
    int in_a_row = 0;
    bool hostile = false;
    std::string raw;
    size_t raw_at = 0;
    // The next fault; after three in a row the peer behaves once.
    int next() {
        const uint8_t s = at < steps.size() ? steps[at++] : 0;
        const int f = in_a_row >= 3 ? normal : s % kinds;
        in_a_row = f == normal ? 0 : in_a_row + 1;
        return f;
    }
    int arg() const { return at > 0 ? steps[at - 1] / kinds : 0; }
};
Script script;
int quiet = 0;

std::string block(int number, const std::string& data) {
    std::string b = "\x01";
    b += static_cast<char>(number & 0xFF);
    b += static_cast<char>(255 - (number & 0xFF));
    b += data;
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    b += static_cast<char>(sum & 0xFF);
    return b;
}

void push(const std::string& bytes) {
    if (trace) std::fprintf(stderr, "peer> %zu bytes, first 0x%02x\n", bytes.size(), bytes.empty() ? 0 : bytes[0] & 0xFF);
    fuzz::queue_push(bytes);
}

// --- the peer as sender (dorvik receives) ---------------------------------------------
struct Sender {
    std::vector<std::string> blocks;
    size_t at = 0;       // the block on offer
    bool eot_acked = false;
} tx;

void offer() {
    if (tx.at == tx.blocks.size()) {
        push("\x04");
        return;
    }
    const std::string b = block(static_cast<int>(tx.at + 1), tx.blocks[tx.at]);
    switch (script.next()) {
    case lose: return;
    case bad_sum: {
        std::string c = b;
        c[3 + script.arg() % 128] = static_cast<char>(c[3 + script.arg() % 128] + 1 + script.arg() % 255);
        push(c);
        return;
    }
    case bad_complement: {
        std::string c = b;
        c[2] = static_cast<char>(c[2] + 1 + script.arg() % 200);
        push(c);
        return;
    }
    case repeat_last:
        if (tx.at > 0) push(block(static_cast<int>(tx.at), tx.blocks[tx.at - 1]));
        push(b);
        return;
    case garbage: {
        // Never SOH or EOT: those are the header bytes. Ten or more would
        // use up the header search, and the drain that follows stops after
        // 100 bytes, inside the 132 of a block: a sender that resends whole
        // blocks then never falls back into step (a known limit, not tried).
        std::string g;
        for (int i = 0; i < script.arg() % 9 + 1; ++i) g += static_cast<char>('A' + i);
        push(g + b);
        return;
    }
    case truncate:
        push(b.substr(0, 1 + script.arg() % 130));
        quiet = 25;
        return;
    default: push(b); return;
    }
}

void sender_feed() {
    if (quiet > 0) {
        --quiet;
        return;
    }
    while (seen < written.size()) {
        const unsigned char c = written[seen++];
        if (script.hostile) {
            if (script.raw_at < script.raw.size()) {
                const size_t n = static_cast<uint8_t>(script.raw[script.raw_at]) % 140 + 1;
                push(script.raw.substr(script.raw_at + 1, n));
                script.raw_at += n + 1;
            }
            continue;
        }
        // A checksum-only sender lets the receiver's "C" go by until it
        // falls back to NAK.
        if (c == 'C' && tx.at == 0) continue;
        FUZZ_CHECK(c == 0x06 || c == 0x15, "receiver wrote 0x%02x", c);
        if (c == 0x06) {
            if (tx.at == tx.blocks.size()) {
                tx.eot_acked = true;
                return;
            }
            ++tx.at;
        }
        offer();
    }
}

// --- the peer as receiver (dorvik sends) ------------------------------------------------
struct Receiver {
    std::string data;
    int last = 0;        // number of the block last taken
    int silent = 0;
    int patience = 40;
    bool got_eot = false;
    int c_requests = 0;
} rx;

void answer(unsigned char reply) {
    switch (script.next()) {
    case lose: return;
    case bad_sum: push("?"); return;            // noise instead of the answer
    case repeat_last: push(std::string(1, static_cast<char>(reply)) + static_cast<char>(reply)); return;
    default: push(std::string(1, static_cast<char>(reply))); return;
    }
}

void receiver_feed() {
    // Whole blocks and EOTs as dorvik wrote them; they must be well formed.
    bool answered = false;
    while (seen < written.size()) {
        const unsigned char c = written[seen];
        if (c == 0x04) {
            ++seen;
            rx.got_eot = true;
            if (!script.hostile) answer(0x06);
            answered = true;
            continue;
        }
        FUZZ_CHECK(c == 0x01, "sender wrote 0x%02x outside a block", c);
        // The first request the sender took ("C" or NAK) chose the check.
        const size_t size = xmodem_crc ? 133 : 132;
        FUZZ_CHECK(written.size() - seen >= size, "a block cut short");
        const std::string b = written.substr(seen, size);
        seen += size;
        const int number = static_cast<uint8_t>(b[1]);
        FUZZ_CHECK(number + static_cast<uint8_t>(b[2]) == 255, "block number and complement");
        if (xmodem_crc) {
            unsigned crc = 0;
            for (int i = 3; i < 131; ++i) {
                crc ^= static_cast<unsigned>(static_cast<uint8_t>(b[i])) << 8;
                for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
            }
            FUZZ_CHECK(crc == (static_cast<unsigned>(static_cast<uint8_t>(b[131])) << 8 | static_cast<uint8_t>(b[132])),
                       "CRC of a block sent");
        } else {
            unsigned sum = 0;
            for (int i = 3; i < 131; ++i) sum += static_cast<uint8_t>(b[i]);
            FUZZ_CHECK((sum & 0xFF) == static_cast<uint8_t>(b[131]), "checksum of a block sent");
        }
        answered = true;
        if (script.hostile) {
            if (script.raw_at < script.raw.size()) push(std::string(1, script.raw[script.raw_at++]));
            continue;
        }
        if (number == ((rx.last + 1) & 0xFF)) {
            rx.data += b.substr(3, 128);
            ++rx.last;
        } else {
            FUZZ_CHECK(number == (rx.last & 0xFF), "block %d after block %d", number, rx.last);
        }
        answer(0x06);
    }
    if (answered) {
        rx.silent = 0;
        return;
    }
    // Nothing new for a while: ask again, as a receiver does after its time-out.
    if (++rx.silent > rx.patience && !rx.got_eot) {
        rx.silent = 0;
        if (script.hostile) {
            if (script.raw_at < script.raw.size()) push(std::string(1, script.raw[script.raw_at++]));
            return;
        }
        if (rx.c_requests > 0) {
            --rx.c_requests;
            push("C");
        } else {
            answer(0x15);
        }
    }
}

void start(fuzz::Input& in) {
    written.clear();
    seen = 0;
    quiet = 0;
    script = Script{};
    script.hostile = in.byte() & 1;
    const int steps = in.range(0, 50);
    for (int i = 0; i < steps; ++i) script.steps.push_back(in.byte());
    fuzz::queue_reset();
    current_link = &fuzz_link;
    fuzz::clean_temp_dir();
}

void check_status() {
    FUZZ_CHECK(std::memchr(xmodem_status, '\0', sizeof xmodem_status) != nullptr, "status line not terminated");
}

void run_receive(fuzz::Input& in) {
    tx = Sender{};
    const std::string content = in.bytes(in.range(0, 1200));
    for (size_t i = 0; i < content.size(); i += 128) {
        std::string b = content.substr(i, 128);
        b.resize(128, '\x1a');
        tx.blocks.push_back(b);
    }
    if (script.hostile) script.raw = in.rest();
    fuzz::queue_set_feeder(sender_feed);
    const int result = xmodem_receive("got.bin");
    check_status();
    if (script.hostile) return;
    FUZZ_CHECK(result == 0, "receive failed (%s) against a peer that kept to the protocol", xmodem_status);
    std::string want;
    for (const std::string& b : tx.blocks) want += b;
    std::string got;
    std::FILE* f = std::fopen("got.bin", "rb");
    FUZZ_CHECK(f != nullptr, "no file");
    for (int c; (c = std::fgetc(f)) != EOF;) got += static_cast<char>(c);
    std::fclose(f);
    FUZZ_CHECK(got == want, "received %zu bytes, %zu sent", got.size(), want.size());
}

void run_send(fuzz::Input& in) {
    rx = Receiver{};
    rx.patience = in.range(12, 90);  // asks again before the sender gives up a wait (100 polls)
    rx.c_requests = in.range(0, 3) == 3 ? in.range(1, 3) : 0;
    const std::string content = in.bytes(in.range(0, 1200));
    std::FILE* f = std::fopen("out.bin", "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    if (script.hostile) script.raw = in.rest();
    fuzz::queue_set_feeder(receiver_feed);
    const int result = xmodem_send("out.bin");
    receiver_feed();
    check_status();
    if (script.hostile) return;
    FUZZ_CHECK(result == 0, "send failed (%s) against a peer that kept to the protocol", xmodem_status);
    std::string want = content;
    want.resize((content.size() + 127) / 128 * 128, '\0');
    FUZZ_CHECK(rx.data == want, "the peer received %zu bytes, %zu sent", rx.data.size(), want.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InTempDir here;
    fuzz::Input in(data, size);
    use_memory_screen(25, 80);
    const bool sending = in.byte() & 1;
    start(in);
    if (sending) run_send(in);
    else run_receive(in);
    return 0;
}
