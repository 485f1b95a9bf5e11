// YMODEM against a hostile peer. The input is a list of steps: blocks of
// 128 or 1024 bytes with any number and CRC (right or spoiled), block 0
// with any name (paths, "..", control bytes) and size, EOT, CAN, "C", NAK,
// ACK, or raw bytes. dorvik receives them, or answers them while it sends a
// file. Whatever comes: no crash or overrun, every file stays directly in
// the temporary directory, a received file is never longer than the size its
// block 0 gave, and every block dorvik sends is well formed.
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
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem.h"

namespace {

std::string written;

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

const char* const names[] = {"a.bin", "../up.bin", "/etc/abs", "..", ".", "dir/", "\x1b[2J", "", "x/../../y"};
int64_t largest_size = -1;   // the largest size any block 0 gave

std::string block(int number, const std::string& data, size_t length, bool spoil) {
    std::string d = data;
    d.resize(length, '\x1a');
    // Any block 0 may name a file: the bound is what dorvik reads from it
    // (no size given: no bound).
    if (number == 0) {
        const ZmodemFileInfo info =
            zmodem_parse_file_info(reinterpret_cast<const unsigned char*>(d.data()), static_cast<int>(d.size()));
        const int64_t bound = info.size < 0 ? INT64_MAX : info.size;
        if (bound > largest_size) largest_size = bound;
    }
    std::string b(1, length == 1024 ? '\x02' : '\x01');
    b += static_cast<char>(number & 0xFF);
    b += static_cast<char>(255 - (number & 0xFF));
    b += d;
    uint16_t crc = xmodem_crc16(reinterpret_cast<const unsigned char*>(d.data()), static_cast<int>(d.size()));
    if (spoil) crc ^= 1;
    b += static_cast<char>(crc >> 8);
    b += static_cast<char>(crc & 0xFF);
    return b;
}

std::string step(fuzz::Input& in) {
    switch (in.range(0, 9)) {
    case 0: return in.bytes(static_cast<size_t>(in.range(0, 20)));
    case 1: return "\x04";
    case 2: return "\x18\x18";
    case 3: return "C";
    case 4: return "\x15";
    case 5: return "\x06";
    case 6: {
        const char* name = names[in.range(0, sizeof names / sizeof names[0] - 1)];
        const int64_t size = in.range(0, 3000);
        return block(0, zmodem_file_info(name, size, 0, 1, 0), 128, (in.byte() & 7) == 0);
    }
    default: {
        const size_t length = in.byte() & 1 ? 1024 : 128;
        return block(in.range(0, 6), in.bytes(length), length, (in.byte() & 7) == 0);
    }
    }
}

fuzz::Input* input = nullptr;
void feed_next() {
    if (input == nullptr || input->empty()) return;
    fuzz::queue_push(step(*input));
}

void check_directory(bool receiving) {
    DIR* d = opendir(fuzz::temp_dir().c_str());
    FUZZ_CHECK(d != nullptr, "temporary directory gone");
    while (dirent* entry = readdir(d)) {
        const std::string n = entry->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        const std::string path = fuzz::temp_dir() + "/" + n;
        FUZZ_CHECK(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "not a plain file: %s", n.c_str());
        if (receiving) FUZZ_CHECK(st.st_size <= largest_size, "%s is longer than any size given", n.c_str());
    }
    closedir(d);
}

// dorvik's blocks: header, number and complement, data and CRC or checksum.
void check_written() {
    size_t i = 0;
    while (i < written.size()) {
        const unsigned char c = static_cast<unsigned char>(written[i]);
        if (c == 0x01 || c == 0x02) {
            const size_t length = c == 0x02 ? 1024 : 128;
            const size_t whole = length + (xmodem_crc ? 5 : 4);
            FUZZ_CHECK(i + whole <= written.size(), "a block cut short");
            const unsigned n = static_cast<unsigned char>(written[i + 1]);
            FUZZ_CHECK(n + static_cast<unsigned char>(written[i + 2]) == 255, "complement");
            i += whole;
            continue;
        }
        // EOT, CAN; nothing else is written by a sender.
        FUZZ_CHECK(c == 0x04 || c == 0x18, "stray byte 0x%02x", c);
        ++i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InTempDir here;
    fuzz::Input in(data, size);
    use_memory_screen(25, 80);
    current_link = &fuzz_link;
    written.clear();
    fuzz::clean_temp_dir();
    fuzz::queue_reset();
    fuzz::queue_set_silence_limit(40);
    largest_size = -1;
    input = &in;
    fuzz::queue_set_feeder(feed_next);
    const bool sending = in.byte() & 1;
    if (sending) {
        std::FILE* f = std::fopen("out.bin", "wb");
        const std::string content = in.bytes(static_cast<size_t>(in.range(0, 100)) * 30);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        ymodem_send({"out.bin"});
        input = nullptr;
        check_written();
        std::remove("out.bin");
        check_directory(false);
    } else {
        ymodem_receive();
        input = nullptr;
        check_directory(true);
    }
    fuzz::queue_set_feeder(nullptr);
    fuzz::clean_temp_dir();
    return 0;
}
