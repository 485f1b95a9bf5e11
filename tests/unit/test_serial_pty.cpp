// The serial link over a pty: the test holds the far end of the "line".
//
// A pty carries bytes but no line conditions: BREAK on the slave side is
// accepted and reaches nothing (the master sees no byte and no count), and
// it has no modem lines. What a pty can show is tested here; that the link
// turns BREAK on and off is checked on the device layer and end to end.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/message_line.h"
#include "core/keyboard_loop.h"
#include "core/startup.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "link/receive_queue.h"
#include "link/serial_link.h"
#include "platform/console.h"
#include "platform/serial_device.h"
#include "screen/screen.h"
#include "tests/unit/pty_pair.h"
#include "tests/unit/support.h"

namespace {

class SerialLinkOnPty : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        quit_flag = 0;
        queue_init();
        current_link = &serial_link;
    }
    void TearDown() override {
        quit_flag = 1;
        if (receiver.joinable()) receiver.join();
        serial_link.close();
        quit_flag = 0;
        queue_flush();
        current_link = nullptr;
    }
    void open_link(std::initializer_list<std::string> extra = {}) {
        std::vector<std::string> words = {"-port", pty.path()};
        words.insert(words.end(), extra.begin(), extra.end());
        ASSERT_EQ(open_link_with(serial_link, words), 1);
    }
    // Reads the queue until n bytes came or it stayed empty for about 5 s.
    std::string queue_read_all(size_t n) {
        std::string out;
        std::vector<unsigned char> buffer(1024);
        int empty = 0;
        while (out.size() < n && empty < 50) {
            int got = queue_get(buffer.data(), static_cast<int>(buffer.size()));
            if (got == 0) {
                ++empty;
                continue;
            }
            empty = 0;
            out.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(got));
        }
        return out;
    }
    std::string status_first_lines() {
        use_memory_screen();
        serial_link.show_status();
        std::string out = memconsole::console_output();
        return out.substr(0, out.find("Modem Control Register"));
    }

    PtyPair pty;
    std::thread receiver;
};

TEST_F(SerialLinkOnPty, BytesCrossUnchangedAtEveryOption) {
    struct Case {
        std::vector<std::string> args;
        const char* rate_shown;   // nullptr: not checked
    };
    const Case cases[] = {
        {{}, nullptr},
        {{"-speed", "50"}, "50 bps"},       {{"-speed", "75"}, "75 bps"},
        {{"-speed", "110"}, "110 bps"},     {{"-speed", "134"}, "134 bps"},
        {{"-speed", "150"}, "150 bps"},     {{"-speed", "200"}, "200 bps"},
        {{"-speed", "300"}, "300 bps"},     {{"-speed", "600"}, "600 bps"},
        {{"-speed", "1200"}, "1200 bps"},   {{"-speed", "1800"}, "1800 bps"},
        {{"-speed", "2400"}, "2400 bps"},   {{"-speed", "4800"}, "4800 bps"},
        {{"-speed", "9600"}, "9600 bps"},   {{"-speed", "19200"}, "19200 bps"},
        {{"-speed", "38400"}, "38400 bps"}, {{"-speed", "57600"}, "57600 bps"},
        {{"-speed", "115200"}, "115200 bps"}, {{"-speed", "230400"}, "230400 bps"},
        {{"-speed", "460800"}, "460800 bps"}, {{"-speed", "500000"}, "500000 bps"},
        {{"-speed", "576000"}, "576000 bps"}, {{"-speed", "921600"}, "921600 bps"},
        {{"-speed", "1000000"}, "1000000 bps"}, {{"-speed", "1152000"}, "1152000 bps"},
        {{"-speed", "1500000"}, "1500000 bps"}, {{"-speed", "2000000"}, "2000000 bps"},
        {{"-speed", "2500000"}, "2500000 bps"}, {{"-speed", "3000000"}, "3000000 bps"},
        {{"-speed", "3500000"}, "3500000 bps"}, {{"-speed", "4000000"}, "4000000 bps"},
        {{"-mode", "7E1"}, nullptr},        {{"-mode", "7e2"}, nullptr},
        {{"-mode", "7O1"}, nullptr},        {{"-mode", "7O2"}, nullptr},
        {{"-mode", "8N1"}, nullptr},        {{"-mode", "8n2"}, nullptr},
        {{"-mode", "8E1"}, nullptr},        {{"-speed", "2400", "-mode", "8N1"}, "2400 bps"},
    };
    const std::string bytes = all_bytes();
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> words = {"-port", pty.path()};
        words.insert(words.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(open_link_with(serial_link, words), 1);

        ASSERT_TRUE(pty.far_write(bytes));
        EXPECT_EQ(link_read_all(serial_link, bytes.size()), bytes);
        EXPECT_EQ(serial_link.write(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()));
        EXPECT_EQ(pty.far_read(bytes.size()), bytes);
        if (c.rate_shown != nullptr) {
            EXPECT_NE(status_first_lines().find(std::string("\n") + c.rate_shown + ", "),
                      std::string::npos);
        }
        serial_link.close();
    }
}

// Rates above 16 bits are set on the device itself, as the C library reads
// them back (not only as the status report shows them).
TEST_F(SerialLinkOnPty, SpeedsBeyondSixteenBitsAreApplied) {
    const struct {
        const char* speed;
        speed_t code;
    } cases[] = {{"115200", B115200}, {"921600", B921600}, {"4000000", B4000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        open_link({"-speed", c.speed});
        termios t{};
        int slave = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave >= 0) {
            // Only root gets past the exclusive hold; it then sees the rate.
            ASSERT_EQ(tcgetattr(slave, &t), 0);
            EXPECT_EQ(cfgetospeed(&t), c.code);
            ::close(slave);
        }
        EXPECT_NE(status_first_lines().find(std::string("\n") + c.speed + " bps, "),
                  std::string::npos);
        serial_link.close();
    }
}

TEST_F(SerialLinkOnPty, RefusedSettingsReleaseTheDevice) {
    struct Case {
        const char* speed;
        const char* message;
    };
    const Case cases[] = {
        {"12345", "dorvik : failed to set speed\n"},
        {"65536", "dorvik : failed to set speed\n"},
        {"4000001", "dorvik : failed to set speed\n"},
        {"-1", "dorvik : failed to set speed\n"},
        {"0", "dorvik : failed to set speed\n"},
        {"fast", "dorvik : failed to set speed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_link_with(serial_link, {"-port", pty.path(), "-speed", c.speed}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // Nothing holds the device now.
        SerialDevice* again = serial_open(pty.path().c_str());
        EXPECT_NE(again, nullptr);
        serial_close(again);
    }
}

// -flow sets the handshake on the device (a pty keeps CRTSCTS and the
// XON/XOFF flags as they are set) and the report names it; a word -flow does
// not know fails the open and leaves the device free.
TEST_F(SerialLinkOnPty, FlowChoiceIsSetOnTheDevice) {
    struct Case {
        const char* flow;
        bool crtscts;
        bool ixon_ixoff;
        const char* shown;
    };
    const Case cases[] = {
        {nullptr, false, false, "none"},
        {"none", false, false, "none"},
        {"RTSCTS", true, false, "rtscts"},
        {"xonxoff", false, true, "xonxoff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow != nullptr ? c.flow : "no -flow");
        if (c.flow != nullptr) {
            open_link({"-flow", c.flow, "-speed", "115200"});
        } else {
            open_link({"-speed", "115200"});
        }
        int slave = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave >= 0) {
            // Only root gets past the exclusive hold.
            termios t{};
            ASSERT_EQ(tcgetattr(slave, &t), 0);
            EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
            EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon_ixoff);
            EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixon_ixoff);
            if (c.ixon_ixoff) {
                EXPECT_EQ(t.c_cc[VSTART], 0x11);
                EXPECT_EQ(t.c_cc[VSTOP], 0x13);
            }
            ::close(slave);
        }
        use_memory_screen();
        serial_link.show_status();
        const std::string report = memconsole::console_output();
        EXPECT_NE(report.find(std::string("\tFlow Control        ") + c.shown + "\n"),
                  std::string::npos)
            << report;
        // The other settings of open stay as they were.
        EXPECT_NE(report.find("\tDTR Control         enabled\n"), std::string::npos);
        EXPECT_NE(report.find("115200 bps, "), std::string::npos);
        serial_link.close();
    }
    for (const char* unknown : {"both", "hardware", ""}) {
        SCOPED_TRACE(unknown);
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_link_with(serial_link, {"-port", pty.path(), "-flow", unknown}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "dorvik : failed to set flow control\n");
        SerialDevice* again = serial_open(pty.path().c_str());
        EXPECT_NE(again, nullptr);
        serial_close(again);
    }
}

TEST_F(SerialLinkOnPty, DeviceHeldElsewhereIsNotOpened) {
    SerialDevice* holder = serial_open(pty.path().c_str());
    ASSERT_NE(holder, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_link_with(serial_link, {"-port", pty.path()}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dorvik : failed to open serial device " + pty.path() + "\n");
    serial_close(holder);
    // And the other way round: the link holds it, nobody else gets it.
    open_link();
    SerialDevice* second = serial_open(pty.path().c_str());
    EXPECT_EQ(second, nullptr);
    serial_close(second);
}

TEST_F(SerialLinkOnPty, ReadTakesWhatWaitsUpToMax) {
    open_link();
    std::string waiting(300, '\0');
    for (size_t i = 0; i < waiting.size(); ++i) waiting[i] = static_cast<char>(i);
    ASSERT_TRUE(pty.far_write(waiting));
    // The pty hands the bytes over a moment later, so the first read may still
    // find nothing waiting and take the first byte alone.
    unsigned char buffer[100 + 16];
    std::string got;
    int largest = 0;
    for (int reads = 0; reads < 10 && got.size() < waiting.size(); ++reads) {
        std::memset(buffer, 0xEE, sizeof buffer);
        int n = serial_link.read(buffer, 100);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 100);
        for (size_t i = 100; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        largest = std::max(largest, n);
    }
    EXPECT_EQ(got, waiting);
    EXPECT_EQ(largest, 100);   // what waits is taken at once, up to max
    // Nothing waiting: 0 after the read time-out, not an error.
    EXPECT_EQ(serial_link.read(buffer, 100), 0);
    EXPECT_EQ(serial_link.read(buffer, 0), 0);
}

TEST_F(SerialLinkOnPty, MegabyteBurstArrivesWholeThroughTheQueue) {
    open_link({"-speed", "57600"});
    std::string burst(1 << 20, '\0');
    for (size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) & 0xFF);
    }
    receiver = std::thread(receive_thread);
    std::atomic<bool> written{false};
    std::thread writer([&] { written = pty.far_write(burst, 10000); });
    std::string got = queue_read_all(burst.size());
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_EQ(got.size(), burst.size());
    EXPECT_TRUE(got == burst) << "bytes differ or out of order";
    EXPECT_EQ(quit_flag.load(), 0);
}

TEST_F(SerialLinkOnPty, WriteToAStalledLineReturnsWhatWentOut) {
    open_link();
    // The far side reads nothing: the pty fills and the write gives up after
    // the write time-out with the count that was really taken.
    std::string big(1 << 20, 'w');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    int n = serial_link.write(reinterpret_cast<const unsigned char*>(big.data()),
                              static_cast<int>(big.size()));
    ASSERT_GT(n, 0);
    ASSERT_LT(n, static_cast<int>(big.size()));
    EXPECT_EQ(pty.far_read(big.size(), 500), big.substr(0, static_cast<size_t>(n)));
}

TEST_F(SerialLinkOnPty, BreakLeavesTheLineUsable) {
    open_link({"-speed", "9600"});
    serial_link.send_break();
    // A pty shows nothing of the BREAK: no NUL, no byte at all.
    EXPECT_EQ(pty.far_read(1, 200), "");
    const std::string after = "after break";
    EXPECT_EQ(serial_link.write(reinterpret_cast<const unsigned char*>(after.data()),
                                static_cast<int>(after.size())),
              static_cast<int>(after.size()));
    EXPECT_EQ(pty.far_read(after.size()), after);
}

// The flush command (escape character, then F) on the serial link.
TEST_F(SerialLinkOnPty, FlushEmptiesQueueAndResetsEmulation) {
    use_memory_screen();
    current_emulation = &sjis_emulation;
    current_emulation->reset();
    open_link();
    const unsigned char pending[] = "not shown";
    queue_put(pending, sizeof pending - 1);
    // Half an escape sequence: without a reset the next "A" would end it.
    const unsigned char csi[] = {0x1B, '['};
    current_emulation->receive(csi, 2);
    memconsole::push_key(escape_character);
    memconsole::push_key('F');
    keyboard_loop();  // ends with the keys
    EXPECT_EQ(queue_count(), 0);
    const unsigned char a[] = {'Z'};
    current_emulation->receive(a, 1);
    screen_flush();
    bool shown = false;
    for (int row = 0; row < 25; ++row) {
        if (memconsole::row_text(row).find('Z') != std::string::npos) shown = true;
    }
    EXPECT_TRUE(shown);
}

TEST_F(SerialLinkOnPty, FarSideClosingEndsTheLink) {
    open_link();
    ASSERT_TRUE(pty.far_write("last words"));
    EXPECT_EQ(link_read_all(serial_link, 10), "last words");
    receiver = std::thread(receive_thread);
    pty.close_far();
    std::string got = queue_read_all(sizeof "connection closed\r\n" - 1);
    EXPECT_EQ(got, "connection closed\r\n");
    receiver.join();
    EXPECT_EQ(quit_flag.load(), 1);
    const unsigned char key[] = {'x'};
    EXPECT_LT(serial_link.write(key, 1), 0);
    EXPECT_LT(serial_link.read(const_cast<unsigned char*>(key), 1), 0);
}

// A USB adapter pulled out hangs its tty up; TIOCVHANGUP does the same to a pty.
TEST_F(SerialLinkOnPty, HangUpEndsReadsAndWrites) {
    open_link();
    int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) GTEST_SKIP() << "a second open of a held device needs root";
    int hung = ioctl(other, TIOCVHANGUP);
    ::close(other);
    if (hung != 0) GTEST_SKIP() << "hanging up a tty needs CAP_SYS_ADMIN";
    unsigned char buffer[64];
    EXPECT_EQ(serial_link.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(serial_link.write(buffer, 1), -1);
    serial_link.show_status();   // queries fail: prints nothing, must not crash
}

TEST_F(SerialLinkOnPty, CloseWaitsForAReadInProgress) {
    open_link();
    std::atomic<int> last{1};
    std::thread reader([&] {
        unsigned char buffer[16];
        for (int i = 0; i < 10; ++i) {
            int r = serial_link.read(buffer, sizeof buffer);
            last = r;
            if (r < 0) return;
        }
    });
    // Let the reader get into its wait, then close under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    serial_link.close();
    reader.join();
    EXPECT_EQ(last.load(), -1);
}

}  // namespace
