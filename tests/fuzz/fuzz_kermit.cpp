// Both Kermit machines against a fuzzed peer that answers what dorvik sends.
// In one mode the peer keeps to the protocol but loses, delays, duplicates
// and corrupts packets (a bounded number of times, fewer than the retry
// limit): every transfer must then succeed with byte-exact files. In the
// other mode the peer sends whatever the input says. In both, every packet
// dorvik writes must be well formed and of a type its side may send, a
// failure must end with an E packet carrying one of the reasons, and no file
// may be opened outside the temporary directory.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/fuzz/harness.h"
#include "tests/unit/support.h"
#include "transfer/kermit.h"
#include "transfer/kermit_packet.h"
#include "transfer/transfer_options.h"

namespace {

// --- what dorvik writes: one packet per write ------------------------------------
std::vector<std::string> writes;
size_t writes_seen = 0;

int f_open(const LinkOptions&, const char*, std::string&) { return 1; }
void f_void() {}
int f_no_flush() { return 0; }
int f_read(unsigned char*, int) { return 0; }
bool trace = std::getenv("FUZZ_TRACE") != nullptr;
int f_write(const unsigned char* b, int n) {
    if (trace) std::fprintf(stderr, "dorvik> %.*s\n", n, reinterpret_cast<const char*>(b));
    writes.emplace_back(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    return n;
}
char link_name[link_name_size] = "fuzz";
const LinkOps fuzz_link = {link_name, f_open, f_void, f_void, f_read, f_write, f_void, f_no_flush};

struct Packet {
    char type;
    int seq;
    std::string data;
};

int check_of(const std::string& body) {
    unsigned s = 0;
    for (unsigned char c : body) s += c;
    s &= 0xFF;
    return static_cast<int>((s + ((s & 0xC0) >> 6)) & 0x3F);
}

std::string build(char type, int seq, const std::string& data) {
    std::string body;
    body += static_cast<char>(data.size() + 3 + 32);
    body += static_cast<char>(seq + 32);
    body += type;
    body += data;
    return "\x01" + body + static_cast<char>(check_of(body) + 32) + "\r";
}

// Parameters the peer announced and may see dorvik use.
struct Announced {
    int maxl = 80, npad = 0, padc = 0, eol = 13;
    bool valid = false;
};
Announced announced;

bool hostile_peer();

// Parses one write strictly: pads, mark, LEN, SEQ, TYPE, data, check, end.
Packet parse_write(const std::string& w, const char* allowed) {
    // The mark is the SOH whose LEN spans the rest of the write (pads may be
    // SOH themselves when the peer asked for that).
    size_t pads = 0;
    while (pads < w.size() && !(w[pads] == '\x01' && pads + 1 < w.size() &&
                                w.size() == pads + static_cast<uint8_t>(w[pads + 1]) - 32 + 3))
        ++pads;
    FUZZ_CHECK(pads < w.size(), "a write without a well-formed packet");
    for (size_t i = 0; i < pads; ++i) FUZZ_CHECK(w[i] == w[0], "pads differ");
    // A hostile peer's parameters are whatever dorvik made of them; a
    // well-behaved one's must be used exactly.
    const bool strict = !hostile_peer();
    for (size_t i = 0; i < pads; ++i)
        FUZZ_CHECK(!strict || (announced.valid && static_cast<uint8_t>(w[i]) == announced.padc), "pad byte 0x%02x",
                   static_cast<uint8_t>(w[i]));
    FUZZ_CHECK(!strict || pads == 0 || static_cast<int>(pads) == announced.npad, "%zu pads, %d announced", pads,
               announced.npad);
    FUZZ_CHECK(w.size() >= pads + 6, "packet of %zu bytes", w.size());
    const int len = static_cast<uint8_t>(w[pads + 1]) - 32;
    FUZZ_CHECK(len >= 3 && len <= 94 && w.size() == pads + len + 3, "LEN %d in a write of %zu", len, w.size());
    FUZZ_CHECK(static_cast<uint8_t>(w[w.size() - 2]) - 32 == check_of(w.substr(pads + 1, len)), "block check");
    const uint8_t end = w.back();
    FUZZ_CHECK(!strict || end == 13 || (announced.valid && end == announced.eol), "terminator 0x%02x", end);
    Packet p{w[pads + 3], static_cast<uint8_t>(w[pads + 2]) - 32, w.substr(pads + 4, len - 3)};
    FUZZ_CHECK(p.seq >= 0 && p.seq < 64, "sequence number %d", p.seq);
    FUZZ_CHECK(std::strchr(allowed, p.type) != nullptr, "dorvik sent a %c packet", p.type);
    if (p.type == 'D' || p.type == 'F')
        for (unsigned char c : p.data) FUZZ_CHECK((c & 0x7F) >= 0x20 && (c & 0x7F) != 0x7F, "raw control in data");
    return p;
}

std::string encode(const std::string& raw, char q) {
    std::string out;
    for (unsigned char b : raw) {
        const unsigned char b7 = b & 0x7F;
        if (b7 < 0x20 || b7 == 0x7F) out += q, out += static_cast<char>(b ^ 64);
        else if (b7 == static_cast<unsigned char>(q)) out += q, out += static_cast<char>(b);
        else out += static_cast<char>(b);
    }
    return out;
}

std::string decode(const std::string& data, char q) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char b = data[i];
        if (b == static_cast<unsigned char>(q) && i + 1 < data.size()) {
            const unsigned char b2 = data[++i];
            b = (b2 & 0x7F) == static_cast<unsigned char>(q) ? b2 : b2 ^ 64;
        }
        out += static_cast<char>(b);
    }
    return out;
}

// --- the script --------------------------------------------------------------
// One step per answer: 0 normal; the others are faults.
enum Fault { normal, lose, bad_check, truncate, garbage, twice, stall, wrong, kinds };

struct Script {
    std::vector<uint8_t> steps;
    size_t at = 0;
    bool hostile = false;
    std::string hostile_bytes;  // raw material of the hostile peer
    size_t hostile_at = 0;
    uint8_t next() { return at < steps.size() ? steps[at++] : 0; }
    uint8_t raw() { return hostile_at < hostile_bytes.size() ? hostile_bytes[hostile_at++] : 0; }
    bool raw_left() const { return hostile_at < hostile_bytes.size(); }
};
Script script;
int quiet = 0;  // polls to stay silent for
bool hostile_peer() { return script.hostile; }

// Sends a packet through the fault the script chooses.
void deliver(const std::string& packet, bool may_fault = true) {
    const uint8_t step = may_fault ? script.next() : 0;
    switch (step % kinds) {
    case lose: return;
    case bad_check: {
        std::string p = packet;
        p[p.size() - 2] = static_cast<char>(((p[p.size() - 2] - 32 + 1 + step / kinds % 62) & 0x3F) + 32);
        fuzz::queue_push(p);
        return;
    }
    case truncate:
        // Cut short and then silent past the reader's time-out: more bytes
        // right behind it could complete it into another packet, which a
        // six-bit check catches only most of the time.
        fuzz::queue_push(packet.substr(0, 1 + step / kinds % (packet.size() - 2)));
        quiet = 12;
        return;
    case garbage: {
        std::string g;
        for (int i = 0; i < step / kinds % 20 + 1; ++i) g += static_cast<char>('A' + i % 26);
        fuzz::queue_push(g + "\r\n" + packet);
        return;
    }
    case twice: fuzz::queue_push(packet + packet); return;
    default: fuzz::queue_push(packet); return;
    }
}

std::string init_data(const Announced& a, char qctl) {
    std::string d;
    d += static_cast<char>(a.maxl + 32);
    d += static_cast<char>(30 + 32);
    d += static_cast<char>(a.npad + 32);
    d += static_cast<char>(a.padc ^ 64);
    d += static_cast<char>(a.eol + 32);
    d += qctl;
    return d;
}

// --- the peer as receiver (dorvik sends) -------------------------------------------
struct Receiver {
    char qctl = '#';
    int last = -1;             // sequence number last taken as new
    std::string name, data;
    std::map<std::string, std::string> files;
    bool got_break = false;
    std::string reply;         // the answer to the packet last taken
    int stall = 0;
} rx;

void answer(const Packet& p) {
    // Repeats get the same answer again; new packets move on.
    const bool fresh = p.seq == (rx.last + 1) % 64 || (rx.last < 0 && p.type == 'S');
    std::string reply_data;
    if (fresh) {
        rx.last = p.seq;
        switch (p.type) {
        case 'S': reply_data = init_data(announced, rx.qctl); break;
        case 'F': rx.name = decode(p.data, rx.qctl); rx.data.clear(); break;
        case 'D': rx.data += decode(p.data, rx.qctl); break;
        case 'Z': rx.files[rx.name] = rx.data; break;
        case 'B': rx.got_break = true; break;
        default: break;
        }
        rx.reply = build('Y', p.seq, reply_data);
    } else if (p.seq != rx.last) {
        return;  // out of step: let dorvik time out
    }
    const uint8_t step = script.at < script.steps.size() ? script.steps[script.at] : 0;
    if (step % kinds == wrong) {
        script.next();
        fuzz::queue_push(build('Y', (p.seq + 63) % 64, ""));
        return;
    }
    if (step % kinds == stall) {
        script.next();
        rx.stall = step / kinds % 30 + 1;
        return;
    }
    deliver(rx.reply);
}

void hostile_answer(const Packet& p);

void receiver_feed() {
    if (quiet > 0) {
        --quiet;
        return;
    }
    while (writes_seen < writes.size()) {
        const Packet p = parse_write(writes[writes_seen++], "SFDZBE");
        if (p.type == 'S') announced.valid = true;  // dorvik has our parameters from here on
        if (p.type == 'E') continue;
        if (script.hostile) hostile_answer(p);
        else answer(p);
    }
    if (rx.stall > 0 && --rx.stall == 0) deliver(rx.reply, false);
}

// --- the peer as sender (dorvik receives) ---------------------------------------------
struct Sender {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> packets;  // everything to send, in order
    size_t at = 0;                     // the packet waiting for its answer
    bool sent = false;
    int silent = 0;
    int patience = 12;
    bool acked_break = false;
} tx;

void plan_sending() {
    tx.packets.clear();
    int seq = 0;
    tx.packets.push_back(build('S', seq++, init_data(Announced{}, '#')));
    for (const auto& [name, content] : tx.files) {
        tx.packets.push_back(build('F', seq++ % 64, encode(name, '#')));
        for (size_t i = 0; i < content.size();) {
            std::string field;
            while (i < content.size() && field.size() < 70) field += encode(content.substr(i++, 1), '#');
            tx.packets.push_back(build('D', seq++ % 64, field));
        }
        tx.packets.push_back(build('Z', seq++ % 64, ""));
    }
    tx.packets.push_back(build('B', seq % 64, ""));
}

// Takes dorvik's answers; true when one asked for the packet again.
bool sender_take_answers() {
    bool resend = false;
    while (writes_seen < writes.size()) {
        const Packet p = parse_write(writes[writes_seen++], "YNE");
        if (script.hostile) {
            hostile_answer(p);
            continue;
        }
        if (p.type == 'E' || tx.at >= tx.packets.size()) continue;
        const int seq = static_cast<int>(tx.at % 64);
        if ((p.type == 'Y' && p.seq == seq) || (p.type == 'N' && p.seq == (seq + 1) % 64 && tx.at > 0)) {
            if (tx.at + 1 == tx.packets.size()) tx.acked_break = true;
            ++tx.at;
            tx.sent = false;
        } else if (p.type == 'N' && p.seq == seq) {
            resend = true;
        }
    }
    return resend;
}

void sender_feed() {
    if (quiet > 0) {
        --quiet;
        return;
    }
    const bool resend = sender_take_answers();
    if (script.hostile) return;
    if (tx.at >= tx.packets.size()) return;
    if (!tx.sent || resend || ++tx.silent > tx.patience) {
        tx.sent = true;
        tx.silent = 0;
        deliver(tx.packets[tx.at]);
    }
}

// --- the hostile peer ---------------------------------------------------------------
void hostile_answer(const Packet& p) {
    if (!script.raw_left()) return;
    const uint8_t k = script.raw();
    if (k < 0x20) {  // raw bytes
        fuzz::queue_push(std::string(1, '\x01') + std::string(1, static_cast<char>(script.raw())) +
                         static_cast<char>(script.raw()) + static_cast<char>(script.raw()));
        return;
    }
    static const char types[] = "SYNFDZBEXQ";
    const char type = types[k % 10];
    const int seq = (k & 0x80) ? script.raw() % 64 : (p.seq + (k >> 4 & 3) + 63) % 64;
    std::string data;
    const int n = script.raw() % 40;
    for (int i = 0; i < n && script.raw_left(); ++i) data += static_cast<char>(script.raw() % 95 + 32);
    fuzz::queue_push(build(type, seq, data));
}

const char* const reasons[] = {"too many retires", "ACK lost", "SEQ error", "unknown packet", "error packet",
                               "Error from HOST", "File Open Error", "User Abort"};

void check_failure_report() {
    FUZZ_CHECK(!writes.empty(), "failed without a packet");
    const Packet last = parse_write(writes.back(), "SFDZBEYN");
    FUZZ_CHECK(last.type == 'E', "failure did not end with an E packet");
    bool known = false;
    for (const char* r : reasons) known |= last.data == r;
    FUZZ_CHECK(known, "E packet carries '%s'", last.data.c_str());
    FUZZ_CHECK(last.data == kermit_reason, "E packet and reason differ");
}

std::string read_file(const std::string& name) {
    std::string s;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

std::string plain(std::string name) {
    const size_t cut = name.find_last_of("/\\:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    if (name.size() > 63) name.resize(63);
    return name;
}

std::string safe_name(fuzz::Input& in) {
    static const char alphabet[] = "abcXYZ019._-";
    static const char* const dirs[] = {"", "../", "/tmp/", "C:\\", "..\\up\\", "a/b/", "x:"};
    std::string n = dirs[in.byte() % 7];
    const int k = in.range(1, 12);
    for (int i = 0; i < k; ++i) n += alphabet[in.byte() % (sizeof alphabet - 1)];
    if (n.back() == '.') n += 'z';  // "." and ".." are no file names
    return n;
}

void start(fuzz::Input& in) {
    writes.clear();
    writes_seen = 0;
    announced = Announced{};
    script = Script{};
    quiet = 0;
    script.hostile = in.byte() & 1;
    const int steps = in.range(0, 60);
    for (int i = 0; i < steps; ++i) script.steps.push_back(in.byte());
    fuzz::queue_reset();
    kermit_reader_clear();
    kermit_limits_reset();
    // This peer reads basic packets (block check 1, every control
    // prefixed): dorvik announces nothing more, so a hostile Send-Init with
    // extended fields agrees on nothing beyond basic Kermit either.
    transfer_options.kermit_basic = true;
    current_link = &fuzz_link;
    fuzz::clean_temp_dir();
}

void run_receive(fuzz::Input& in) {
    tx = Sender{};
    const int count = in.range(0, 3);
    for (int i = 0; i < count; ++i) {
        std::string name = safe_name(in);
        tx.files.emplace_back(name, in.bytes(in.range(0, 400)));
    }
    tx.patience = in.range(3, 30);
    if (script.hostile) script.hostile_bytes = in.rest();
    plan_sending();
    fuzz::queue_set_feeder(sender_feed);
    const int ok = kermit_receive();
    sender_take_answers();
    if (!ok) check_failure_report();
    if (script.hostile) return;
    FUZZ_CHECK(ok == 1, "receive failed with '%s' against a peer that kept to the protocol", kermit_reason);
    FUZZ_CHECK(tx.at == tx.packets.size(), "success before the break was acknowledged");
    std::map<std::string, std::string> want;
    for (const auto& [name, content] : tx.files) want[plain(name)] = content;
    for (const auto& [name, content] : want)
        FUZZ_CHECK(read_file(name) == content, "received %s differs", name.c_str());
}

void run_send(fuzz::Input& in) {
    rx = Receiver{};
    announced.maxl = in.range(10, 94);
    announced.npad = in.range(0, 3);
    // A pad is a control (its image in the Send-Init is printable), not SOH.
    announced.padc = in.byte() % 33;
    if (announced.padc == 1) announced.padc = 0;
    if (announced.padc == 32) announced.padc = 127;
    static const char prefixes[] = "#&!>`~+";
    rx.qctl = prefixes[in.byte() % 7];
    static const int ends[] = {13, 10, 13, 31};
    announced.eol = ends[in.byte() % 4];
    const int count = in.range(1, 3);
    std::vector<std::string> names;
    std::map<std::string, std::string> want;
    for (int i = 0; i < count; ++i) {
        std::string name = "s" + std::to_string(i) + (in.byte() & 1 ? ".bin" : "");
        const std::string content = in.bytes(in.range(0, 400));
        std::FILE* f = std::fopen(name.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        names.push_back(name);
        // An F packet's data field has the same bound as any other, so a
        // peer with a tiny MAXL gets the name cut.
        want[name.substr(0, static_cast<size_t>(std::max(announced.maxl - 8, 1)))] = content;
    }
    if (script.hostile) script.hostile_bytes = in.rest();
    std::vector<const char*> list;
    for (const std::string& n : names) list.push_back(n.c_str());
    kermit_set_send_names(list.data(), static_cast<int>(list.size()));
    fuzz::queue_set_feeder(receiver_feed);
    const int ok = kermit_send();
    kermit_clear_send_names();
    if (!ok) check_failure_report();
    if (script.hostile) return;
    FUZZ_CHECK(ok == 1, "send failed with '%s' against a peer that kept to the protocol", kermit_reason);
    FUZZ_CHECK(rx.got_break, "success without a break");
    if (trace) {
        for (const auto& [n, c] : want) std::fprintf(stderr, "sent %s: %zu bytes\n", n.c_str(), c.size());
        for (const auto& [n, c] : rx.files) std::fprintf(stderr, "received %s: %zu bytes\n", n.c_str(), c.size());
    }
    FUZZ_CHECK(rx.files == want, "the peer received other files");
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
