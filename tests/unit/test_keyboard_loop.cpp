#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/keyboard_loop.h"
#include "core/startup.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

// What the loop did, and whether the display was held at that moment (the
// flag, and whether another thread could have taken the display mutex).
struct Event {
    std::string what;
    bool held;
    bool mutex_busy;
};

std::vector<Event> events;

bool mutex_busy_elsewhere() {
    bool busy = false;
    std::thread probe([&] {
        if (display_mutex.try_lock()) {
            display_mutex.unlock();
        } else {
            busy = true;
        }
    });
    probe.join();
    return busy;
}

void record(const std::string& what) { events.push_back({what, display_held == 1, mutex_busy_elsewhere()}); }

void e_reset() { record("reset"); }
void e_receive(const unsigned char*, int) {}
void e_key(int ch, int scan, int shift) {
    char text[40];
    std::snprintf(text, sizeof text, "key %02X %02X %04X", ch, scan, shift);
    record(text);
}
const EmulationOps recording_emulation = {"recording", "VT100", e_reset, e_receive, e_key};

char link_name[link_name_size] = "recording";
int l_open(const LinkOptions&, const char*, std::string&) { return 1; }
void l_close() {}
void l_status() { record("status"); }
int l_read(unsigned char*, int) { return 0; }
int l_write(const unsigned char* buffer, int n) {
    std::string text = "write";
    for (int i = 0; i < n; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", buffer[i]);
        text += hex;
    }
    record(text);
    return n;
}
void l_break() { record("break"); }
int l_flush() {
    record("flush");
    return 0;
}
const LinkOps recording_link = {link_name, l_open, l_close, l_status, l_read, l_write, l_break, l_flush};
int l_flush_discarding() {
    record("flush");
    return 1;
}
const LinkOps discarding_link = {link_name, l_open,  l_close, l_status,
                                 l_read,    l_write, l_break, l_flush_discarding};

class KeyboardLoop : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen(25, 80);
        current_emulation = &recording_emulation;
        current_link = &recording_link;
        quit_flag = 0;
        display_held = 0;
        events.clear();
    }
    void TearDown() override {
        EXPECT_EQ(display_held, 0);
        EXPECT_FALSE(mutex_busy_elsewhere()) << "display mutex left held";
        quit_flag = 0;
    }

    static void push(std::initializer_list<int> codes) {
        for (int c : codes) memconsole::push_key(static_cast<uint8_t>(c));
    }

    static std::vector<std::string> whats() {
        std::vector<std::string> w;
        for (const Event& e : events) w.push_back(e.what);
        return w;
    }
};

constexpr int esc = 0x1D;

TEST_F(KeyboardLoop, DispatchTable) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"ordinary keys go to the emulation", {'a', 0x03}, {"key 61 00 0000", "key 03 00 0000"}},
        {"escape twice sends the escape character", {esc, esc, 'a'}, {"write 1D", "key 61 00 0000"}},
        {"0 sends a NUL", {esc, '0'}, {"write 00"}},
        {"b and B send a BREAK", {esc, 'b', esc, 'B'}, {"break", "break"}},
        {"f and F flush", {esc, 'f', esc, 'F'}, {"flush", "flush"}},
        {"a key that is no command sends nothing", {esc, 'x', 'a'}, {"key 61 00 0000"}},
        // ア (83 41) and 瑤 (E0 40): the trail byte is an ASCII letter or @.
        {"a double-byte character after escape is no command and sends nothing",
         {esc, 0x83, 0x41, esc, 0xE0, 0x40, 'a'}, {"key 61 00 0000"}},
        {"a double-byte character typed as a key goes whole to the emulation", {0x83, 0x43},
         {"key 83 00 0000", "key 43 00 0000"}},
        {"Ctrl-C after escape resets", {esc, 0x03}, {"reset"}},
        {"? then B in the panel sends a BREAK", {esc, '?', '?', 'B'}, {"break"}},
        {"= shows the link status", {esc, '=', ' '}, {"status"}},
        {"u and D open the transfer menus, which take the next key", {esc, 'u', 'q', esc, 'D', 'q', 'a'},
         {"key 61 00 0000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int k : c.keys) memconsole::push_key(static_cast<uint8_t>(k));
        keyboard_loop();
        EXPECT_EQ(whats(), c.events);
        EXPECT_EQ(quit_flag.load(), 1);  // the keyboard's end closes the program
    }
}

// After the link's own flush, a link with the flush command has the received
// data that waits in the queue discarded, then the emulation reset; a link
// without it (the network link) keeps both.
TEST_F(KeyboardLoop, FlushDiscardsAndResetsOnlyForALinkWithTheCommand) {
    struct Case {
        const char* name;
        const LinkOps* link;
        std::vector<std::string> events;
        int left_in_queue;
    };
    const Case cases[] = {
        {"the serial link", &serial_link, {"reset"}, 0},
        {"the network link", &network_link, {}, 7},
        {"a link that says so", &discarding_link, {"flush", "reset"}, 0},
        {"a link that does not", &recording_link, {"flush"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(queue_init(), 1);
        workers_reset();
        feed("pending");
        current_link = c.link;
        push({esc, 'f'});
        keyboard_loop();
        EXPECT_EQ(whats(), c.events);
        EXPECT_EQ(queue_count(), c.left_in_queue);
        queue_flush();
    }
}

TEST_F(KeyboardLoop, DisplayHeldFromEscapeUntilNextOrdinaryKey) {
    push({esc, 'x', esc, 'b', esc, esc, 'a', esc, 'f'});
    keyboard_loop();
    ASSERT_EQ(events.size(), 4u);
    for (size_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(events[i].what);
        EXPECT_TRUE(events[i].held);
        EXPECT_TRUE(events[i].mutex_busy);
    }
    EXPECT_EQ(events[2].what, "key 61 00 0000");
    EXPECT_FALSE(events[2].held);
    EXPECT_FALSE(events[2].mutex_busy);
}

TEST_F(KeyboardLoop, ExtendedKeysAreKeysNotCommands) {
    memconsole::push_key(0xE0, 0x48);
    memconsole::push_key(esc);
    memconsole::push_key(0x00, 0x3B);  // character 0 must not pass for "0"
    memconsole::push_key(esc);
    memconsole::push_key(0xE0, 0x53);
    memconsole::push_key(0x00, 0x03, 0x0104);
    keyboard_loop();
    EXPECT_EQ(whats(), (std::vector<std::string>{"key E0 48 0000", "key 00 03 0104"}));
}

TEST_F(KeyboardLoop, CloseEndsAtOnce) {
    for (int key : {'c', 'C'}) {
        SetUp();
        push({'a', esc, key, 'z'});
        keyboard_loop();
        EXPECT_EQ(quit_flag.load(), 1);
        EXPECT_EQ(memconsole::keys_left(), 1u);
        EXPECT_EQ(whats(), (std::vector<std::string>{"key 61 00 0000"}));
    }
}

TEST_F(KeyboardLoop, ResetRedrawsWithResetTitle) {
    push({'a', esc, 0x03, 'c'});
    memconsole::push_key(esc);
    memconsole::push_key('c');
    keyboard_loop();
    EXPECT_EQ(whats(), (std::vector<std::string>{"key 61 00 0000", "reset", "key 63 00 0000"}));
    EXPECT_STREQ(screen.title, "reset terminal");
    std::string row0 = memconsole::row_text(0);
    EXPECT_EQ(row0.find("reset terminal"), static_cast<size_t>((80 - 14) / 2));
    EXPECT_EQ(screen.cursor_row, 1);
}

TEST_F(KeyboardLoop, QuitFlagAlreadySetReadsNoKey) {
    quit_flag = 1;  // a worker ended before the loop started: no key is read
    push({'a'});
    keyboard_loop();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(memconsole::keys_left(), 1u);
}

// A link that the test ends from the break command, while the display is
// held: read hands out the host's last text, then fails. The emulation
// records what the display thread draws.
std::atomic<int> link_stage{0};  // 0 running, 1 the last text is due, 2 failed
std::string end_drawn;           // under the display mutex
int end_read(unsigned char* buffer, int max) {
    static const char last[] = "while-held\r\n";
    int stage = link_stage.load();
    if (stage == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }
    if (stage == 2) return -1;
    link_stage = 2;
    const int n = std::min(max, static_cast<int>(sizeof last - 1));
    std::memcpy(buffer, last, n);
    return n;
}
void end_break() {
    record("break");
    link_stage = 1;
    // The receive thread sets the quit flag once "connection closed" is queued.
    for (int i = 0; i < 500 && quit_flag.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
const LinkOps ending_link = {link_name, l_open, l_close, l_status, end_read, l_write, end_break, l_flush};

void end_reset() {}
void end_receive(const unsigned char* b, int n) { end_drawn.append(reinterpret_cast<const char*>(b), n); }
const EmulationOps end_emulation = {"recording", "VT100", end_reset, end_receive, e_key};

// The link ends while an escape command holds the display. The key that ends
// the hold is handled as usual and lets the host's last text and
// "connection closed" be drawn; only a key read after it ends the program.
// The close command still ends it at once.
TEST_F(KeyboardLoop, LinkEndDuringHeldDisplayEndsWithTheKeyAfterItIsShown) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"ordinary keys", {esc, 'b', 'a', 'z', 'y'}, {"break", "key 61 00 0000", "key 7A 00 0000"}},
        {"a command after the end, before it is shown", {esc, 'b', esc, 'f', 'a', esc, 'f', 'y'},
         {"break", "flush", "key 61 00 0000", "flush"}},
        {"the close command", {esc, 'b', esc, 'c', 'y'}, {"break"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(queue_init(), 1);
        workers_reset();
        link_stage = 0;
        end_drawn.clear();
        current_link = &ending_link;
        current_emulation = &end_emulation;
        std::thread receiver(receive_thread);
        std::thread display(display_thread);
        for (int k : c.keys) memconsole::push_key(static_cast<uint8_t>(k));
        keyboard_loop();
        receiver.join();
        display.join();
        EXPECT_EQ(whats(), c.events);
        EXPECT_EQ(memconsole::keys_left(), 1u);
        EXPECT_EQ(end_drawn, "while-held\r\nconnection closed\r\n");
        TearDown();
        ASSERT_EQ(queue_init(), 1);
        workers_reset();  // no failed link for the tests that follow
    }
}

}  // namespace
