// Transfers reading the receive queue while the worker threads run, as in
// the program: the receive thread reads a link fed by a peer thread, the
// display thread waits on the display mutex the command holds, the transfer
// takes its bytes with queue_get on the main thread. Built with
// ThreadSanitizer in CI, these show races between the three.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/startup.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/receive_queue.h"
#include "tests/unit/kermit_peer.h"
#include "tests/unit/support.h"
#include "transfer/byte_reader.h"
#include "transfer/kermit.h"
#include "transfer/kermit_packet.h"
#include "transfer/xmodem.h"

namespace {

// A link between the program and a peer thread: what one side writes the
// other reads. The program's read waits a little for data, as a device does.
struct Wire {
    std::mutex m;
    std::condition_variable cv;
    std::deque<unsigned char> to_program, to_peer;
    bool closed = false;
};
Wire wire;

int t_open(const LinkOptions&, const char*, std::string&) { return 1; }
void t_void() {}
int t_no_flush() { return 0; }
int t_read(unsigned char* buffer, int max) {
    std::unique_lock<std::mutex> lock(wire.m);
    wire.cv.wait_for(lock, std::chrono::milliseconds(20), [] { return !wire.to_program.empty() || wire.closed; });
    if (wire.to_program.empty()) return wire.closed ? -1 : 0;
    int n = 0;
    while (n < max && !wire.to_program.empty()) {
        buffer[n++] = wire.to_program.front();
        wire.to_program.pop_front();
    }
    return n;
}
int t_write(const unsigned char* buffer, int n) {
    std::lock_guard<std::mutex> lock(wire.m);
    wire.to_peer.insert(wire.to_peer.end(), buffer, buffer + n);
    wire.cv.notify_all();
    return n;
}
char t_name[link_name_size] = "wire";
const LinkOps thread_link = {t_name, t_open, t_void, t_void, t_read, t_write, t_void, t_no_flush};

void peer_send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(wire.m);
    wire.to_program.insert(wire.to_program.end(), bytes.begin(), bytes.end());
    wire.cv.notify_all();
}

// Waits (bounded) for bytes from the program; empty after about 2 s of nothing.
std::string peer_take() {
    std::unique_lock<std::mutex> lock(wire.m);
    wire.cv.wait_for(lock, std::chrono::seconds(2), [] { return !wire.to_peer.empty(); });
    std::string got(wire.to_peer.begin(), wire.to_peer.end());
    wire.to_peer.clear();
    return got;
}

// What the keyboard loop does around a command: the display held, and the
// display thread kept off the queue so the transfer sees every byte.
struct HoldDisplay {
    std::unique_lock<std::mutex> lock{display_mutex};
    HoldDisplay() { queue_pause_display(true); }
    ~HoldDisplay() { queue_pause_display(false); }
};

void ignore_bytes(const unsigned char*, int) {}
void ignore_key(int, int, int) {}
void no_reset() {}
const EmulationOps quiet_emulation = {"quiet", "VT100", no_reset, ignore_bytes, ignore_key};

std::string slurp(const char* name) {
    std::string s;
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return "<missing>";
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

class ThreadedTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dorvik-threads-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        use_memory_screen();
        {
            std::lock_guard<std::mutex> lock(wire.m);
            wire.to_program.clear();
            wire.to_peer.clear();
            wire.closed = false;
        }
        current_link = &thread_link;
        current_emulation = &quiet_emulation;
        quit_flag = 0;
        ASSERT_EQ(queue_init(), 1);
        queue_flush();
        byte_reader_source = queue_get;
        kermit_reader_clear();
        receiver = std::thread(receive_thread);
        display = std::thread(display_thread);
    }
    void TearDown() override {
        quit_flag = 1;
        {
            std::lock_guard<std::mutex> lock(wire.m);
            wire.closed = true;
            wire.cv.notify_all();
        }
        if (receiver.joinable()) receiver.join();
        if (display.joinable()) display.join();
        queue_flush();
        quit_flag = 0;
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(chdir(home.c_str()), 0);
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir, home;
    std::thread receiver, display;
};

std::string xmodem_block(int number, const std::string& data) {
    std::string b = "\x01";
    b += static_cast<char>(number);
    b += static_cast<char>(255 - number);
    b += data;
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    return b + static_cast<char>(sum & 0xFF);
}

TEST_F(ThreadedTransfer, XmodemReceiveWhileTheWorkersRun) {
    std::string content;
    for (int i = 0; i < 5 * 128; ++i) content += static_cast<char>(i * 7 % 256);
    // The peer: an XMODEM sender that answers every NAK or ACK.
    std::thread peer([&] {
        size_t block = 0;
        bool done = false;
        for (int round = 0; round < 200 && !done; ++round) {
            for (char c : peer_take()) {
                if (c == '\x06') ++block;
                if (c != '\x06' && c != '\x15') continue;
                if (block * 128 < content.size())
                    peer_send(xmodem_block(static_cast<int>(block + 1), content.substr(block * 128, 128)));
                else if (block * 128 == content.size() + 128)
                    done = true;  // the EOT was acknowledged
                else
                    peer_send("\x04");
            }
        }
    });
    int result;
    {
        // As a command does: the display thread waits while the transfer runs.
        HoldDisplay hold;
        result = xmodem_receive("x.bin");
    }
    peer.join();
    EXPECT_EQ(result, 0) << xmodem_status;
    EXPECT_EQ(slurp("x.bin"), content);
}

TEST_F(ThreadedTransfer, KermitReceiveWhileTheWorkersRun) {
    std::string content;
    for (int i = 0; i < 2000; ++i) content += static_cast<char>(i * 13 % 256);
    std::vector<std::string> packets;
    int seq = 0;
    packets.push_back(peer::build('S', seq++, peer::init_data()));
    packets.push_back(peer::build('F', seq++, "k.bin"));
    for (size_t i = 0; i < content.size(); i += 30) packets.push_back(peer::build('D', seq++ % 64, peer::encode(content.substr(i, 30))));
    packets.push_back(peer::build('Z', seq++ % 64, ""));
    packets.push_back(peer::build('B', seq % 64, ""));
    // The peer: a Kermit sender moving on at each ACK of the packet on offer.
    auto hold = std::make_unique<HoldDisplay>();
    std::thread peer([&] {
        size_t at = 0;
        peer_send(packets[0]);
        for (int round = 0; round < 2000 && at < packets.size(); ++round) {
            for (const peer::Packet& p : peer::parse(peer_take())) {
                if (p.type == 'Y' && p.seq == static_cast<int>(at % 64)) ++at;
                if (at < packets.size()) peer_send(packets[at]);
            }
        }
    });
    const int ok = kermit_receive();
    hold.reset();
    peer.join();
    EXPECT_EQ(ok, 1) << kermit_reason;
    EXPECT_EQ(slurp("k.bin"), content);
}

}  // namespace
