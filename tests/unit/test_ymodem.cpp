// YMODEM batch: the receiver against a scripted sender (names kept in the
// directory, files cut to their size, repeats and damage), the sender
// against a scripted receiver that answers each block (and refuses some).
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "link/receive_queue.h"
#include "platform/console.h"
#include "tests/unit/support.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem.h"

namespace fs = std::filesystem;

namespace {

const std::string EOT(1, '\x04');
const std::string ACK(1, '\x06');
const std::string NAK(1, '\x15');

std::string crc_block(int number, std::string data, size_t length, bool spoil = false) {
    data.resize(length, '\x1a');
    std::string b(1, length == 1024 ? '\x02' : '\x01');
    b += static_cast<char>(number & 0xFF);
    b += static_cast<char>(255 - (number & 0xFF));
    b += data;
    unsigned crc = xmodem_crc16(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(length));
    if (spoil) crc ^= 0x0100;
    b += static_cast<char>(crc >> 8);
    b += static_cast<char>(crc & 0xFF);
    return b;
}

std::string block_zero(const std::string& name, size_t size, int64_t time = 0) {
    return crc_block(0, zmodem_file_info(name, static_cast<int64_t>(size), time, 1, 0), 128);
}

std::string pattern(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(r() & 0xFF);
    return s;
}

// A scripted far side: each write of dorvik's gets the next reply.
std::mutex m;
std::vector<std::string> replies;
size_t next_reply = 0;
std::string written;
// Or a receiver model: answers blocks as rb does.
struct Receiver {
    std::vector<std::string> names;
    std::vector<std::string> files;
    std::vector<int64_t> sizes;
    int nak_block = -1;   // refuse this data block once
    int data_blocks = 0;
} * model = nullptr;

void model_take(Receiver& r, const std::string& w) {
    if (w == EOT) {
        feed(ACK + "C");
        return;
    }
    if (w.empty() || (w[0] != '\x01' && w[0] != '\x02')) return;
    const size_t length = w[0] == '\x02' ? 1024 : 128;
    ASSERT_EQ(w.size(), length + 5) << "one block a write";
    const int number = static_cast<unsigned char>(w[1]);
    const std::string data = w.substr(3, length);
    const unsigned crc = (static_cast<unsigned char>(w[3 + length]) << 8) | static_cast<unsigned char>(w[4 + length]);
    ASSERT_EQ(crc, xmodem_crc16(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(length)));
    if (number == 0) {
        const ZmodemFileInfo info =
            zmodem_parse_file_info(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(length));
        if (info.name.empty()) {
            feed(ACK);
            r.names.push_back("");
            return;
        }
        r.names.push_back(info.name);
        r.sizes.push_back(info.size);
        r.files.emplace_back();
        feed(ACK + "C");
        return;
    }
    ++r.data_blocks;
    if (r.data_blocks == r.nak_block) {
        r.nak_block = -1;
        --r.data_blocks;
        feed(NAK);
        return;
    }
    r.files.back() += data;
    feed(ACK);
}

int s_open(const LinkOptions&, const char*, std::string&) { return 1; }
void s_none() {}
int s_no_flush() { return 0; }
int s_read(unsigned char*, int) { return 0; }
int s_write(const unsigned char* buffer, int n) {
    const std::string w(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    std::string reply;
    {
        std::lock_guard<std::mutex> g(m);
        written += w;
        if (model != nullptr) {
            model_take(*model, w);
            return n;
        }
        if (next_reply < replies.size()) reply = replies[next_reply++];
    }
    if (!reply.empty()) feed(reply);
    return n;
}
char name[link_name_size] = "ymodem peer";
const LinkOps peer_link = {name, s_open, s_none, s_none, s_read, s_write, s_none, s_no_flush};

class Ymodem : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        ASSERT_EQ(queue_init(), 1);
        queue_flush();
        current_link = &peer_link;
        written.clear();
        replies.clear();
        next_reply = 0;
        model = nullptr;
        old_dir = fs::current_path();
        dir = fs::temp_directory_path() /
              ("ymodem_test_" + std::to_string(std::random_device{}()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    void TearDown() override {
        model = nullptr;
        scripted::install();
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    fs::path dir;
    fs::path old_dir;
};

TEST_F(Ymodem, ReceiverTakesABatch) {
    const std::string a = pattern(300, 1), b = pattern(2100, 2);
    // One reply for each byte dorvik writes: C, ACK (block 0), C, ACKs...
    replies = {
        block_zero("../../outside/a.bin", a.size(), 01000000000),   // C
        "",                                                         // ACK of block 0
        crc_block(1, a.substr(0, 128), 128),                        // C
        crc_block(1, a.substr(0, 128), 128),                        // ACK: the same block again
        crc_block(2, a.substr(128), 1024),                          // ACK (repeat acknowledged)
        EOT,                                                        // ACK
        block_zero("b.bin", b.size()),                              // ACK of the EOT
        "",                                                         // C (asked for block 0)
        "",                                                         // ACK of block 0
        crc_block(1, b.substr(0, 1024), 1024, true),                // C: spoiled
        crc_block(1, b.substr(0, 1024), 1024),                      // C again (nothing taken yet)
        crc_block(2, b.substr(1024), 1024),                         // ACK
        crc_block(3, b.substr(2048), 128),                          // ACK
        EOT,                                                        // ACK
        crc_block(0, std::string(128, '\0'), 128),                     // ACK, then C: the end
    };
    EXPECT_EQ(ymodem_receive(), 0) << ymodem_reason;
    EXPECT_EQ(read_file("a.bin"), a) << "cut to its size, kept in this directory";
    EXPECT_EQ(read_file("b.bin"), b);
    EXPECT_FALSE(fs::exists(dir.parent_path() / "outside"));
    const auto when = fs::last_write_time("a.bin");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(when).time_since_epoch())
                  .count(),
              01000000000);
}

// A 1 KiB block whose header byte was damaged: the rest of it is drained
// before the NAK, so the block sent again is read from its own header. (Its
// number and first bytes hold no SOH or STX, so that nothing in it is taken
// for a header.)
TEST_F(Ymodem, ReceiverDrainsAWholeDamagedLongBlock) {
    const std::string a = pattern(2048, 4) + std::string(1024, 'k');
    std::string damaged = crc_block(3, a.substr(2048), 1024);
    damaged[0] = 'x';
    replies = {
        block_zero("a.bin", a.size()),             // C
        "",                                        // ACK of block 0
        crc_block(1, a.substr(0, 1024), 1024),     // C
        crc_block(2, a.substr(1024, 1024), 1024),  // ACK
        damaged,                                   // ACK
        crc_block(3, a.substr(2048), 1024),        // NAK, after the drain
        EOT,                                       // ACK
        "",                                        // ACK of the EOT
        crc_block(0, std::string(128, '\0'), 128),  // C: the end
    };
    EXPECT_EQ(ymodem_receive(), 0) << ymodem_reason;
    EXPECT_EQ(read_file("a.bin"), a);
}

TEST_F(Ymodem, ReceiverRefusesAPathOnlyName) {
    write_file("keep.bin", "old");
    replies = {block_zero("..", 10)};
    EXPECT_EQ(ymodem_receive(), 1);
    EXPECT_STREQ(ymodem_reason, "bad file name");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_NE(written.find("\x18\x18\x18"), std::string::npos) << "the sender is told";
}

TEST_F(Ymodem, CancelledReceiveKeepsTheOldFile) {
    write_file("a.bin", "old");
    replies = {block_zero("a.bin", 3000), "", crc_block(1, pattern(1024, 3), 1024), "\x18\x18"};
    EXPECT_EQ(ymodem_receive(), 1);
    EXPECT_STREQ(ymodem_reason, "cancelled by peer");
    EXPECT_EQ(read_file("a.bin"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(Ymodem, SenderAgainstAReceiver) {
    const std::string a = pattern(5000, 4), b = pattern(0, 5), c = pattern(100, 6);
    write_file("a.bin", a);
    write_file("b.bin", b);
    write_file("c.bin", c);
    for (int nak : {-1, 2}) {
        SCOPED_TRACE(nak);
        queue_flush();
        Receiver r;
        r.nak_block = nak;
        {
            std::lock_guard<std::mutex> g(m);
            model = &r;
        }
        feed("C");
        EXPECT_EQ(ymodem_send({"a.bin", "b.bin", "c.bin"}), 0) << ymodem_reason;
        {
            std::lock_guard<std::mutex> g(m);
            model = nullptr;
        }
        EXPECT_EQ(r.names, (std::vector<std::string>{"a.bin", "b.bin", "c.bin", ""}));
        EXPECT_EQ(r.sizes, (std::vector<int64_t>{5000, 0, 100}));
        ASSERT_EQ(r.files.size(), 3u);
        // Whole 1 KiB blocks filled with 0x1A, a short tail in a 128-byte block.
        EXPECT_EQ(r.files[0].size(), 5120u);
        EXPECT_TRUE(r.files[0].substr(0, 5000) == a);
        EXPECT_EQ(r.files[0].substr(5000), std::string(120, '\x1a'));
        EXPECT_EQ(r.files[1], "");
        EXPECT_EQ(r.files[2], c + std::string(28, '\x1a'));
    }
}

TEST_F(Ymodem, SenderWithoutReceiverGivesUp) {
    write_file("a.bin", "x");
    feed(std::string(11, 'x'));
    EXPECT_EQ(ymodem_send({"a.bin"}), 1);
    EXPECT_STREQ(ymodem_reason, "no receiver");
    EXPECT_EQ(written, "") << "no block before a request";
}

}  // namespace
