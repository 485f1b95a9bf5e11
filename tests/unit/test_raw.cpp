#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "commands/message_line.h"
#include "core/startup.h"
#include "emulation/emulation.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "tests/unit/support.h"
#include "transfer/raw.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {

// The far side: records every byte written; when echoing it sends each byte
// back at once, a CR as CR LF like a terminal line in cooked mode.
namespace host {
bool echo = false;
std::string written;
int writes = 0;
char name[link_name_size] = "host";
int h_open(const LinkOptions&, const char*, std::string&) { return 1; }
void h_none() {}
int h_no_flush() { return 0; }
int h_read(unsigned char*, int) { return 0; }
int h_write(const unsigned char* buffer, int n) {
    ++writes;
    for (int i = 0; i < n; ++i) {
        written += static_cast<char>(buffer[i]);
        if (!echo) continue;
        if (buffer[i] == '\r') queue_put(reinterpret_cast<const unsigned char*>("\r\n"), 2);
        else queue_put(buffer + i, 1);
    }
    return n;
}
const LinkOps link = {name, h_open, h_none, h_none, h_read, h_write, h_none, h_no_flush};
}  // namespace host

// Records what is shown; presses the escape key once it has shown
// `escape_after` bytes, so a capture ends after the data it should see.
namespace shown {
std::string bytes;
size_t escape_after = 0;
void reset() {}
void receive(const unsigned char* b, int n) {
    bool before = escape_after > 0 && bytes.size() >= escape_after;
    bytes.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    if (escape_after > 0 && !before && bytes.size() >= escape_after) memconsole::push_key(escape_character);
}
void key(int, int, int) {}
const EmulationOps emulation = {"recording", "VT100", reset, receive, key};
}  // namespace shown

class Raw : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        ASSERT_EQ(queue_init(), 1);
        host::echo = false;
        host::written.clear();
        host::writes = 0;
        current_link = &host::link;
        shown::bytes.clear();
        shown::escape_after = 0;
        saved_emulation = current_emulation;
        current_emulation = &shown::emulation;
        old_dir = fs::current_path();
        dir = fs::temp_directory_path() / ("raw_test_" + std::to_string(std::random_device{}()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    void TearDown() override {
        current_emulation = saved_emulation;
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    const EmulationOps* saved_emulation = nullptr;
    fs::path dir;
    fs::path old_dir;
};

TEST_F(Raw, SendPacesLinesByTheEcho) {
    struct Case {
        const char* label;
        std::string file;
        bool echo;
        std::string keys;     // typed after the name
        std::string written;
        std::string shown;    // the echo taken while waiting for line ends
    } cases[] = {
        {"CR LF lines", "ab\r\ncd\r\n", true, "", "ab\rcd\r", "ab\r\ncd\r\n"},
        {"LF lines", "ab\ncd\n", true, "", "ab\rcd\r", "ab\r\ncd\r\n"},
        {"a lone CR stays a CR", "a\rb\r\n", true, "", "a\rb\r", "a\r\nb\r\n"},
        {"CR at the end of the file", "ab\r", true, "", "ab\r", ""},
        {"last line without an end", "ab\r\ncd", true, "", "ab\rcd", "ab\r\n"},
        {"no echo holds after the first line", "ab\r\ncd\r\n", false, "k\x1d", "ab\rk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host::echo = c.echo;
        host::written.clear();
        host::writes = 0;
        shown::bytes.clear();
        queue_flush();
        write_file("text.txt", c.file);
        type_name("text.txt");
        // Keys typed while waiting for an echo go to the host, so none is
        // queued for "Sending Done": that wait finds the keyboard empty.
        memconsole::push_text(c.keys);
        raw_send_command();
        EXPECT_EQ(host::written, c.written);
        EXPECT_EQ(host::writes, static_cast<int>(c.written.size())) << "one byte per write";
        EXPECT_EQ(shown::bytes, c.shown);
        EXPECT_EQ(memconsole::keys_left(), 0u);
    }
}

TEST_F(Raw, SendWithoutAReadableFileSendsNothing) {
    fs::create_directory("adir");
    for (const char* name : {"missing.txt", "adir"}) {
        SCOPED_TRACE(name);
        type_name(name);
        memconsole::push_key(' ');
        raw_send_command();
        EXPECT_EQ(host::written, "");
        EXPECT_EQ(memconsole::keys_left(), 0u);
    }
}

TEST_F(Raw, CaptureDropsNulsFromTheFileButShowsThem) {
    const std::string data("A\0B\r\n", 5);
    struct Case {
        const char* label;
        std::string before;
        std::string keys;     // typed during the capture
        std::string file;
        std::string sent;
    } cases[] = {
        {"new file", "", "", "AB\r\n", ""},
        {"appends to what the file held", "old\n", "", "old\nAB\r\n", ""},
        {"keys reach the host as single bytes", "", std::string("q\xe0\x00", 3), "AB\r\n",
         std::string("q\xe0\x00", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove("cap.txt");
        if (!c.before.empty()) write_file("cap.txt", c.before);
        host::written.clear();
        shown::bytes.clear();
        shown::escape_after = data.size();
        queue_flush();
        feed(data);
        type_name("cap.txt");
        // Every key typed during a capture goes to the host, so none is
        // queued for "Capturing Done": that wait finds the keyboard empty.
        for (unsigned char k : c.keys) memconsole::push_key(k, k == 0xE0 || k == 0 ? 0x48 : 0);
        capture_command();
        EXPECT_EQ(read_file("cap.txt"), c.file);
        EXPECT_EQ(shown::bytes, data);
        EXPECT_EQ(host::written, c.sent);
        EXPECT_EQ(memconsole::keys_left(), 0u);
    }
}

TEST_F(Raw, PromptsShareTheLastName) {
    shown::escape_after = 3;
    feed("one");
    type_name("cap.txt");
    capture_command();

    // An empty answer takes the name offered again.
    shown::bytes.clear();
    feed("two");
    memconsole::push_text("\r");
    capture_command();
    EXPECT_EQ(read_file("cap.txt"), "onetwo");

    host::echo = true;
    memconsole::push_text("\r");
    memconsole::push_key(' ');
    raw_send_command();
    EXPECT_EQ(host::written, "onetwo");
}

TEST_F(Raw, CancelledPromptOpensNothing) {
    for (unsigned char cancel : {0x03, 0x07, 0x1B}) {
        memconsole::push_text("new.txt");
        memconsole::push_key(cancel);
        capture_command();
        memconsole::push_key(cancel);
        raw_send_command();
        EXPECT_FALSE(fs::exists("new.txt")) << int(cancel);
        EXPECT_EQ(host::written, "");
        EXPECT_EQ(memconsole::keys_left(), 0u);
    }
}

TEST_F(Raw, CaptureStopsWhenTheFileRefusesData) {
    // More than one chunk waits; a capture that ignored the failure would
    // take it all (the escape only comes once everything was shown).
    shown::escape_after = 200;
    feed(std::string(200, 'z'));
    type_name("/dev/full");
    capture_command();
    EXPECT_EQ(shown::bytes, std::string(128, 'z'));
    EXPECT_EQ(queue_count(), 72);
}

// A name typed in Japanese is Shift-JIS in the prompt and UTF-8 (the
// locale's code) on disk.
TEST_F(Raw, NamesTypedInJapaneseAreTheLocalesNames) {
    const std::string typed = "\x93\xfa\x96\x7b\x8c\xea.txt";   // 日本語.txt in Shift-JIS
    shown::escape_after = 3;
    feed("abc");
    type_name(typed);
    capture_command();
    EXPECT_EQ(read_file("日本語.txt"), "abc");

    host::echo = true;
    memconsole::push_text("\r");
    memconsole::push_key(' ');
    raw_send_command();
    EXPECT_EQ(host::written, "abc");

    EXPECT_EQ(memconsole::keys_left(), 0u);
}

}  // namespace
