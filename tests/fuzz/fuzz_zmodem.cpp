// ZMODEM against a hostile peer. The input is a list of steps, each a
// well-formed frame with fuzzed fields (hex, CRC-16 or CRC-32 headers of any
// type and position, data subpackets of any length, end and content, file
// information with any name) or raw bytes (broken escapes, CAN runs,
// spoiled checks). dorvik receives them, or answers them while it sends a
// file. Whatever comes: no crash or overrun, every file stays directly in
// the temporary directory (no "/", no ".."), and everything dorvik writes is
// a well-formed header or subpacket.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/fuzz/harness.h"
#include "tests/unit/support.h"
#include "transfer/zmodem.h"

namespace {

std::vector<std::string> writes;   // each write dorvik made

int f_open(const LinkOptions&, const char*, std::string&) { return 1; }
void f_void() {}
int f_no_flush() { return 0; }
int f_read(unsigned char*, int) { return 0; }
int f_write(const unsigned char* b, int n) {
    writes.emplace_back(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    return n;
}
char link_name[link_name_size] = "fuzz";
const LinkOps fuzz_link = {link_name, f_open, f_void, f_void, f_read, f_write, f_void, f_no_flush};

const char* const names[] = {"a.bin", "../up.bin", "/etc/abs", "..", ".", "dir/", "a\\..\\b", "\x1b[2J",
                             "", "x/../../y", "\xe6\x97\xa5.txt", "\x93\xfa.sjis"};

// One step of the peer, from the input.
std::string step(fuzz::Input& in, ZmodemEncoder& e, bool* crc32) {
    const int kind = in.range(0, 7);
    if (kind == 0) return in.bytes(static_cast<size_t>(in.range(0, 40)));
    if (kind == 1) return std::string(static_cast<size_t>(in.range(1, 8)), '\x18');
    const int type = in.range(0, 20);
    uint32_t position = 0;
    for (int i = 0; i < 4; ++i) position |= static_cast<uint32_t>(in.byte()) << (8 * i);
    if (in.byte() & 1) position &= 0xFFFF;
    ZmodemHeader h = zmodem_header(type, position);
    std::string out;
    if (kind == 2) {
        out = zmodem_hex_header(h);
    } else {
        *crc32 = kind != 3;
        out = zmodem_binary_header(e, h, *crc32);
    }
    // Data behind ZFILE, ZDATA, ZSINIT (and sometimes any other).
    if (type == zfile || type == zdata || type == zsinit || (in.byte() & 3) == 0) {
        const int subpackets = in.range(1, 3);
        for (int s = 0; s < subpackets; ++s) {
            std::string data;
            if (type == zfile) {
                const char* name = names[in.range(0, sizeof names / sizeof names[0] - 1)];
                data = zmodem_file_info(name, in.range(0, 3000), in.byte() * 1000000, 1, 0);
                if (in.byte() & 1) data = data.substr(0, in.range(0, static_cast<int>(data.size())));
            } else {
                data = in.bytes(static_cast<size_t>(in.range(0, 255)) * static_cast<size_t>(in.range(1, 40)));
            }
            const unsigned char ends[] = {zcrce, zcrcg, zcrcq, zcrcw};
            std::string sub = zmodem_subpacket(e, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                               ends[in.range(0, 3)], *crc32);
            if ((in.byte() & 7) == 0 && !sub.empty()) sub[in.range(0, static_cast<int>(sub.size()) - 1)] ^= 0x10;
            out += sub;
        }
    }
    return out;
}

fuzz::Input* input = nullptr;
ZmodemEncoder peer_encoder;
bool peer_crc32 = true;
void feed_next() {
    if (input == nullptr || input->empty()) return;
    fuzz::queue_push(step(*input, peer_encoder, &peer_crc32));
}

// Every file in the directory is a plain file right there.
void check_directory() {
    DIR* d = opendir(fuzz::temp_dir().c_str());
    FUZZ_CHECK(d != nullptr, "temporary directory gone");
    while (dirent* entry = readdir(d)) {
        const std::string n = entry->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        const std::string path = fuzz::temp_dir() + "/" + n;
        FUZZ_CHECK(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "not a plain file: %s", n.c_str());
    }
    closedir(d);
}

// What dorvik wrote decodes: headers, and subpackets after ZFILE/ZDATA.
struct Source {
    const std::string* s;
    size_t at;
};
int source_next(void* c, int) {
    auto* src = static_cast<Source*>(c);
    return src->at < src->s->size() ? static_cast<unsigned char>((*src->s)[src->at++]) : zmodem_timeout;
}
void check_writes() {
    int format = 0;
    bool data_follows = false;
    for (const std::string& w : writes) {
        if (w == "OO" || (w.size() == 16 && w.compare(0, 8, std::string(8, '\x18')) == 0)) continue;
        Source src{&w, 0};
        ZmodemDecoder d;
        d.next = source_next;
        d.context = &src;
        if (w[0] == '*') {
            ZmodemHeader h;
            const int type = d.header(&h);
            FUZZ_CHECK(type >= 0, "dorvik wrote a broken header (%d)", type);
            format = h.format;
            data_follows = type == zfile || type == zdata;
            continue;
        }
        FUZZ_CHECK(data_follows, "data without a header");
        std::vector<unsigned char> buffer(zmodem_max_subpacket);
        int n = 0;
        FUZZ_CHECK(d.subpacket(format, buffer.data(), zmodem_max_subpacket, &n) > 0, "dorvik wrote a broken subpacket");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InTempDir here;
    fuzz::Input in(data, size);
    use_memory_screen(25, 80);
    current_link = &fuzz_link;
    writes.clear();
    fuzz::clean_temp_dir();
    fuzz::queue_reset();
    fuzz::queue_set_silence_limit(30);
    zmodem_wait = 3;
    peer_encoder = ZmodemEncoder{};
    peer_crc32 = true;
    input = &in;
    fuzz::queue_set_feeder(feed_next);
    const bool sending = in.byte() & 1;
    if (sending) {
        std::FILE* f = std::fopen("out.bin", "wb");
        const std::string content = in.bytes(static_cast<size_t>(in.range(0, 200)) * 20);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        zmodem_send({"out.bin"});
    } else {
        zmodem_receive();
    }
    input = nullptr;
    fuzz::queue_set_feeder(nullptr);
    check_directory();
    check_writes();
    for (const char* n : names) {
        const std::string local = zmodem_local_name(n);
        FUZZ_CHECK(local.find('/') == std::string::npos && local != ".." && local != ".", "name %s kept a path", n);
    }
    fuzz::clean_temp_dir();
    return 0;
}
