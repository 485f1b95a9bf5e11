// A lost link with reconnection on: the receive thread shows that it waits,
// opens the same link again with the options it was given, and nothing
// received before or after the gap is lost.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/link_options.h"
#include "link/receive_queue.h"
#include "link/serial_link.h"
#include "emulation/utf8.h"
#include "tests/unit/ansi_fixture.h"
#include "tests/unit/pty_pair.h"
#include "tests/unit/support.h"

namespace {

using namespace std::chrono_literals;

// A link that delivers its chunks, then fails every read while it is down;
// open brings it up again after a given number of refused attempts.
namespace dropping {
std::mutex m;
std::deque<std::string> reads;
bool up = true;
int refusals = 0;        // opens still to refuse
int opens = 0;
int closes = 0;
bool closed_before_open = true;
std::string opened_device;
SerialFlow opened_flow = SerialFlow::none;
std::string opened_type;
std::string written;
char name_buf[link_name_size] = "dropping";

void reset(int refuse) {
    std::lock_guard<std::mutex> g(m);
    reads.clear();
    up = true;
    refusals = refuse;
    opens = closes = 0;
    closed_before_open = true;
    opened_device.clear();
    opened_type.clear();
    opened_flow = SerialFlow::none;
    written.clear();
}
void push(const std::string& bytes) {
    std::lock_guard<std::mutex> g(m);
    reads.push_back(bytes);
}
void drop() {
    std::lock_guard<std::mutex> g(m);
    up = false;
}
int open_count() {
    std::lock_guard<std::mutex> g(m);
    return opens;
}

int d_open(const LinkOptions& options, const char* type, std::string& reason) {
    std::lock_guard<std::mutex> g(m);
    ++opens;
    if (closes == 0) closed_before_open = false;
    opened_device = options.serial.device_name;
    opened_flow = options.serial.flow;
    opened_type = type != nullptr ? type : "(null)";
    if (refusals > 0) {
        --refusals;
        reason = "not there";
        return 0;
    }
    up = true;
    return 1;
}
void d_close() {
    std::lock_guard<std::mutex> g(m);
    ++closes;
}
void d_status() {}
int d_read(unsigned char* buffer, int max) {
    {
        std::lock_guard<std::mutex> g(m);
        if (!reads.empty()) {
            std::string chunk = reads.front();
            reads.pop_front();
            int n = static_cast<int>(chunk.size()) < max ? static_cast<int>(chunk.size()) : max;
            std::copy(chunk.begin(), chunk.begin() + n, buffer);
            return n;
        }
        if (!up) return -1;
    }
    std::this_thread::sleep_for(10ms);
    return 0;
}
int d_write(const unsigned char* buffer, int n) {
    std::lock_guard<std::mutex> g(m);
    if (!up) return -1;
    written.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    return n;
}
void d_break() {}
int d_flush() { return 0; }

const LinkOps link = {name_buf, d_open, d_close, d_status, d_read, d_write, d_break, d_flush};
}  // namespace dropping

std::mutex drawn_mutex;
std::string drawn;
void record_reset() {}
void record_receive(const unsigned char* b, int n) {
    std::lock_guard<std::mutex> g(drawn_mutex);
    drawn.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}
void ignore_key(int, int, int) {}
const EmulationOps recording_emulation = {"rec", "VT100", record_reset, record_receive, ignore_key};

std::string drawn_text() {
    std::lock_guard<std::mutex> g(drawn_mutex);
    return drawn;
}

// Waits (about 10 s at most) until what was drawn holds text.
bool wait_drawn(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (drawn_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class ReconnectTest : public testing::Test {
protected:
    void SetUp() override {
        quit_flag = 0;
        ASSERT_EQ(queue_init(), 1);
        queue_flush();
        workers_reset();
        use_memory_screen();
        {
            std::lock_guard<std::mutex> g(drawn_mutex);
            drawn.clear();
        }
        current_emulation = &recording_emulation;
    }
    void TearDown() override {
        stop();
        workers_set_reconnect(false, LinkOptions{}, nullptr);
        if (current_link != nullptr) current_link->close();
        current_link = nullptr;
        quit_flag = 0;
        queue_flush();
    }
    void start(bool reconnect, const LinkOptions& options) {
        workers_set_reconnect(reconnect, options, "VT100");
        receive_done = false;
        receiver = std::thread([this] {
            receive_thread();
            receive_done = true;
        });
        display = std::thread(display_thread);
    }
    // True when the receive thread ended within about 5 s.
    bool receive_ends() {
        for (int i = 0; i < 500 && !receive_done; ++i) std::this_thread::sleep_for(10ms);
        return receive_done;
    }
    // Ends both threads. The display may stop before the receive thread's
    // closing line is queued; what it left in the queue counts as drawn.
    void stop() {
        quit_flag = 1;
        if (receiver.joinable()) receiver.join();
        if (display.joinable()) display.join();
        unsigned char buffer[1024];
        for (int n = queue_get(buffer, sizeof buffer); n > 0; n = queue_get(buffer, sizeof buffer)) {
            record_receive(buffer, n);
        }
    }

    std::thread receiver;
    std::thread display;
    std::atomic<bool> receive_done{false};
};

LinkOptions options_for(const char* device, SerialFlow flow) {
    LinkOptions o;
    std::snprintf(o.serial.device_name, sizeof o.serial.device_name, "%s", device);
    o.serial.flow = flow;
    o.reconnect = true;
    return o;
}

TEST_F(ReconnectTest, LostLineIsWaitedForAndTextOnBothSidesIsDrawn) {
    struct Case {
        const char* what;
        int refusals;   // opens that fail before the link is back
    };
    const Case cases[] = {{"back at the first try", 0}, {"back after two refused opens", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dropping::reset(c.refusals);
        current_link = &dropping::link;
        dropping::push("before the gap\r\n");
        dropping::drop();
        start(true, options_for("ttyTEST7", SerialFlow::rtscts));
        ASSERT_TRUE(wait_drawn("connection lost, waiting\r\n"));
        // Nothing is read while it is down; the text after the gap comes once
        // it is open again.
        dropping::push("after the gap\r\n");
        ASSERT_TRUE(wait_drawn("after the gap\r\n"));
        EXPECT_FALSE(link_failed());
        EXPECT_EQ(quit_flag.load(), 0);
        stop();
        EXPECT_EQ(drawn_text(),
                  "before the gap\r\nconnection lost, waiting\r\nafter the gap\r\nconnection closed\r\n");
        std::lock_guard<std::mutex> g(dropping::m);
        EXPECT_EQ(dropping::opens, c.refusals + 1);
        EXPECT_EQ(dropping::closes, 1);
        EXPECT_TRUE(dropping::closed_before_open);
        EXPECT_EQ(dropping::opened_device, "ttyTEST7");
        EXPECT_EQ(dropping::opened_flow, SerialFlow::rtscts);
        EXPECT_EQ(dropping::opened_type, "VT100");
    }
}

TEST_F(ReconnectTest, QuitEndsTheWait) {
    dropping::reset(1000000);
    current_link = &dropping::link;
    dropping::drop();
    start(true, options_for("ttyTEST7", SerialFlow::none));
    ASSERT_TRUE(wait_drawn("connection lost, waiting\r\n"));
    // At least one attempt was made, then the close command comes.
    for (int i = 0; i < 300 && dropping::open_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(dropping::open_count(), 1);
    quit_flag = 1;
    EXPECT_TRUE(receive_ends());
    stop();
    EXPECT_EQ(drawn_text(), "connection lost, waiting\r\nconnection closed\r\n");
    EXPECT_FALSE(link_failed());
}

TEST_F(ReconnectTest, WithoutReconnectionALostLineEndsAsBefore) {
    dropping::reset(0);
    current_link = &dropping::link;
    dropping::push("last words\r\n");
    dropping::drop();
    start(false, options_for("ttyTEST7", SerialFlow::none));
    EXPECT_TRUE(receive_ends());
    stop();
    EXPECT_TRUE(link_failed());
    EXPECT_EQ(drawn_text(), "last words\r\nconnection closed\r\n");
    EXPECT_EQ(dropping::open_count(), 0);
}

// The program's own lines are read as themselves whatever the host's last
// bytes left half-way: a sequence, a string, a character's first bytes, a
// shift into kanji. Drawn by the real emulations on the memory screen.
TEST_F(ReconnectTest, OwnLinesAreDrawnWholeAfterTheHostsHalfWayBytes) {
    struct Case {
        const char* what;
        const EmulationOps* ops;
        bool ansi;
        std::string last;  // the host's last bytes before the line is lost
    };
    const Case cases[] = {
        {"Shift-JIS: a control sequence cut short", &sjis_emulation, false, "ab\x1b[1;"},
        {"Shift-JIS: an escape alone", &sjis_emulation, false, "ab\x1b"},
        {"Shift-JIS: a lead byte", &sjis_emulation, false, "ab\x82"},
        {"EUC: a first byte", &euc_emulation, false, "ab\xa4"},
        {"JIS7: shifted into kanji", &jis7_emulation, false, "ab\x1b$B\x30\x21"},
        {"JIS7: half a designation", &jis7_emulation, false, "ab\x1b$"},
        {"UTF-8: two of three bytes", &utf8_emulation, false, "ab\xe3\x81"},
        {"-ansi: an OSC string without its end", &sjis_emulation, true, "ab\x1b]0;title"},
        {"-ansi UTF-8: a sequence with intermediates", &utf8_emulation, true, "ab\x1b[1 "},
    };
    for (const bool again : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (again ? ", reconnecting" : ""));
            SetUp();
            begin_receive_picture(6, 40, c.ops == &utf8_emulation || c.ansi, c.ops);
            current_emulation = c.ansi ? emulation_with_ansi(c.ops) : c.ops;
            dropping::reset(again ? 1000000 : 0);
            current_link = &dropping::link;
            dropping::push(c.last);
            dropping::drop();
            start(again, options_for("ttyTEST7", SerialFlow::none));
            const std::string want = again ? "connection lost, waiting" : "connection closed";
            auto shown = [&] {
                std::lock_guard<std::mutex> hold(display_mutex);
                for (const std::string& row : ansi_rows())
                    if (row.find(want) != std::string::npos) return row;
                return std::string();
            };
            std::string row;
            for (int i = 0; i < 500 && row.empty(); ++i) {
                std::this_thread::sleep_for(10ms);
                row = shown();
            }
            EXPECT_NE(row, "") << "rows: " << testing::PrintToString(ansi_rows());
            stop();
            restore_default_profile();
        }
    }
}

// Keys typed while the line is down go nowhere and break nothing; once it is
// back they reach the host again.
TEST_F(ReconnectTest, WritesDuringTheGapFailAndResumeAfter) {
    dropping::reset(3);
    current_link = &dropping::link;
    dropping::drop();
    start(true, options_for("ttyTEST7", SerialFlow::none));
    ASSERT_TRUE(wait_drawn("connection lost, waiting\r\n"));
    const unsigned char key = 'k';
    EXPECT_EQ(link_send(&key, 1), -1);
    dropping::push("back\r\n");
    ASSERT_TRUE(wait_drawn("back\r\n"));
    EXPECT_EQ(link_send(&key, 1), 1);
    stop();
    std::lock_guard<std::mutex> g(dropping::m);
    EXPECT_EQ(dropping::written, "k");
}

// The serial link itself: the device path is a name that a new pty takes
// over (as udev gives a re-plugged adapter the same name); the far side goes
// away and a new one appears under that name.
TEST_F(ReconnectTest, SerialLinkReopensTheSamePath) {
    char dir_template[] = "/tmp/dorvik-reconnect.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string name = dir + "/line";
    auto first = std::make_unique<PtyPair>();
    ASSERT_TRUE(first->ok());
    ASSERT_EQ(symlink(first->path().c_str(), name.c_str()), 0);

    current_link = &serial_link;
    ASSERT_EQ(open_link_with(serial_link, {"-port", name, "-reconnect"}), 1);
    start(true, options_for(name.c_str(), SerialFlow::none));
    ASSERT_TRUE(first->far_write("first line\r\n"));
    ASSERT_TRUE(wait_drawn("first line\r\n"));

    first->close_far();
    ASSERT_TRUE(wait_drawn("connection lost, waiting\r\n"));
    auto second = std::make_unique<PtyPair>();
    ASSERT_TRUE(second->ok());
    const std::string moved = name + ".new";
    ASSERT_EQ(symlink(second->path().c_str(), moved.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), name.c_str()), 0);
    // The link holds the device again once its lock is taken (or, for
    // anyone but root, once the exclusive hold refuses the open).
    bool held = false;
    for (int i = 0; i < 100 && !held; ++i) {
        int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        held = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        if (!held) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(held);
    ASSERT_TRUE(second->far_write("second line\r\n"));
    ASSERT_TRUE(wait_drawn("second line\r\n"));
    const std::string key = "to the new line";
    EXPECT_EQ(link_send(key.data(), static_cast<int>(key.size())), static_cast<int>(key.size()));
    EXPECT_EQ(second->far_read(key.size()), key);
    stop();
    EXPECT_EQ(drawn_text(),
              "first line\r\nconnection lost, waiting\r\nsecond line\r\nconnection closed\r\n");
    serial_link.close();
    unlink(name.c_str());
    rmdir(dir.c_str());
}

// A TCP host that drops the connection: the network link connects to the
// same address again and the host's next connection is read.
TEST_F(ReconnectTest, NetworkLinkConnectsAgain) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    LinkOptions options;
    options.network.host_given = true;
    options.network.host_port = host;
    options.reconnect = true;
    current_link = &network_link;
    std::string reason;
    ASSERT_EQ(network_link.open(options, "VT100", reason), 1) << reason;
    start(true, options);
    for (const char* text : {"first host\r\n", "second host\r\n"}) {
        SCOPED_TRACE(text);
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        int host_side = accept(listener, nullptr, nullptr);
        ASSERT_GE(host_side, 0);
        ASSERT_EQ(send(host_side, text, std::strlen(text), 0), static_cast<ssize_t>(std::strlen(text)));
        ASSERT_TRUE(wait_drawn(text));
        ::close(host_side);
        ASSERT_TRUE(wait_drawn(std::string(text) + "connection lost, waiting\r\n"));
    }
    stop();
    EXPECT_EQ(drawn_text(),
              "first host\r\nconnection lost, waiting\r\nsecond host\r\nconnection lost, "
              "waiting\r\nconnection closed\r\n");
    ::close(listener);
}

}  // namespace
