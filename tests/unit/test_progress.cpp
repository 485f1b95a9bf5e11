// The Kermit progress line: its formats, and what each call leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "platform/console.h"
#include "tests/unit/support.h"
#include "transfer/progress.h"

namespace {

// Drives the progress calls in the order a transfer would make them and reads the result back from
// progress_line, from the message row of a memory screen and from standard output. The line counts
// packets after a start, changes to bytes once progress_size is called, and returns to packets at
// the next start. The label, name and count live outside the fixture and outlast a test, so
// progress_finish is used to put them back before each test and each table row.
constexpr int message_row = 24;

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        // The memory screen has to be in place first, because the progress_finish that follows
        // already draws a line.
        use_memory_screen();
        progress_finish(1, "");   // back to the initial values
    }
    static std::string row() { return memconsole::row_text(message_row); }
};

TEST_F(Progress, LinesAsShown) {
    struct Case {
        const char* what;
        std::function<void()> calls;
        std::string line;
    };
    // The name is padded to 12 characters and the packet count is right-aligned in 8, so 42
    // appears after six spaces. A longer name pushes the rest to the right until it is cut at 31
    // characters. The host abort text ends at the length passed in: 11 bytes of "Disk full#Mjunk"
    // are "Disk full#M".
    const Case cases[] = {
        {"reset", [] { progress_reset(); }, "Initialize <*****       > Packets <       0> "},
        {"start receiving", [] { progress_start('r', "REPORT.TXT"); },
         "Receiving  <REPORT.TXT  > Packets <       0> "},
        {"any other direction is sending", [] { progress_start('s', "a.txt"); },
         "Sending    <a.txt       > Packets <       0> "},
        {"42 packets sent, complete",
         [] {
             progress_start('s', "a.txt");
             for (int i = 0; i < 42; ++i) progress_step();
             progress_finish(1, "");
         },
         "Sending    <a.txt       > Packets <      42> Complete"},
        {"failure before any file", [] { progress_reset(); progress_finish(0, "too many retires"); },
         "Initialize <*****       > Packets <       0> Failed by too many retires"},
        {"user abort after three packets",
         [] {
             progress_start('r', "b.dat");
             progress_step();
             progress_step();
             progress_step();
             progress_finish(0, "User Abort");
         },
         "Receiving  <b.dat       > Packets <       3> Failed by User Abort"},
        {"a long name widens the field",
         [] { progress_start('r', "a_rather_long_name.txt"); },
         "Receiving  <a_rather_long_name.txt> Packets <       0> "},
        {"a name beyond 31 characters is cut for the display",
         [] { progress_start('r', "0123456789012345678901234567890123456789"); },
         "Receiving  <0123456789012345678901234567890> Packets <       0> "},
        {"control bytes in a name are not shown raw",
         [] { progress_start('r', "a\x1b[2Jb\r"); },
         "Receiving  <a?[2Jb?     > Packets <       0> "},
        {"host abort shows the text as received",
         [] { progress_host_abort("Disk full#Mjunk", 11); }, "Host Abort by Disk full#M"},
        {"host abort with control bytes",
         [] { progress_host_abort("bad\x07\x1b" "c", 6); }, "Host Abort by bad??c"},
    };
    for (const Case& c : cases) {
        // Clears the label, name and count left by the row before, and leaves a finished line on
        // the screen for the new one to overwrite.
        progress_finish(1, "");
        c.calls();
        EXPECT_EQ(std::string(progress_line()), c.line) << c.what;
        std::string shown = row();
        EXPECT_EQ(shown.substr(0, c.line.size()), c.line) << c.what;
        // The rest of the row must be blank, otherwise the tail of a longer earlier line would
        // show behind a shorter one.
        EXPECT_EQ(shown.find_first_not_of(' ', c.line.size()), std::string::npos) << c.what;
    }
}

TEST_F(Progress, FinishReturnsToTheInitialValuesWithoutShowingThem) {
    progress_start('r', "x.bin");
    progress_step();
    progress_finish(1, "");
    const std::string complete = "Receiving  <x.bin       > Packets <       1> Complete";
    EXPECT_EQ(row().substr(0, complete.size()), complete) << "the final line stays";
    // The row still shows 1 packet while the count is already 0: the final line is drawn first and
    // the state is reset afterwards, without a redraw.
    EXPECT_EQ(progress_packets(), 0);
    // A failure after a file was completed reports the initial label and name.
    progress_finish(0, "SEQ error");
    EXPECT_EQ(std::string(progress_line()), "Initialize <*****       > Packets <       0> Failed by SEQ error");
}

TEST_F(Progress, HostAbortLeavesTheStateAlone) {
    progress_start('s', "f.c");
    progress_step();
    progress_host_abort("stop", 4);
    EXPECT_EQ(progress_packets(), 1);
    // This step redraws the sending line with its label and name, and the count goes on from 1 to
    // 2, so the abort text replaced only what was shown.
    progress_step();
    EXPECT_EQ(std::string(progress_line()), "Sending    <f.c         > Packets <       2> ");
}

TEST_F(Progress, FailureWritesFailedToStandardOutput) {
    // Output is compared with what was there before, so the test does not rely on it starting
    // empty.
    const std::string before = memconsole::console_output();
    progress_finish(1, "");
    EXPECT_EQ(memconsole::console_output(), before) << "success prints nothing";
    progress_finish(0, "User Abort");
    EXPECT_EQ(memconsole::console_output(), before + "\rFailed");
}

// The name is cut to 31 characters, which puts 74 characters in front of the reason and leaves
// room for 53 of its 300. The host abort line has a prefix of only 14, so 113 characters of the
// text fit.
TEST_F(Progress, LineNeverExceeds127Characters) {
    std::string reason(300, 'r');
    progress_start('s', std::string(100, 'n').c_str());
    progress_finish(0, reason.c_str());
    EXPECT_EQ(std::string(progress_line()).size(), 127u);
    progress_host_abort(reason.c_str(), 300);
    EXPECT_EQ(std::string(progress_line()).size(), 127u);
}

// Byte counting: the rate depends on the clock, so its value is matched by
// form only; everything else is exact.
TEST_F(Progress, ByteLinesFitOneRow) {
    struct Case {
        const char* what;
        std::string name;
        // A size of -1 means unknown, and the line then has no percentage or time left. Zero is a
        // real size, that of an empty file, and counts as 100%.
        int64_t size;
        int64_t done;
        const char* pattern;
    } cases[] = {
        {"known size", "a.bin", 2600000, 1300000,
         R"(Receiving  <a\.bin>  50% 1\.2M/2\.5M [0-9.]+[KMGT]?/s (--:--|[0-9]+:[0-9]{2}(:[0-9]{2})?) left )"},
        {"small counts stay exact", "s", 300, 128, R"(Receiving  <s>  42% 128/300 [0-9.]+[KMGT]?/s .* left )"},
        {"unknown size: bytes and rate", "u.txt", -1, 12345, R"(Receiving  <u\.txt> 12\.1K [0-9.]+[KMGT]?/s )"},
        {"empty file is whole", "e", 0, 0, R"(Receiving  <e> 100% 0/0 .*)"},
        {"a position past the size shows 100%", "p", 10, 20, R"(Receiving  <p> 100% 20/10 .*)"},
        {"long name is cut to the row", std::string(31, 'n'), int64_t(5) << 40, int64_t(3) << 40,
         R"(Receiving  <n+>  60% 3\.0T/5\.0T .* left )"},
        {"control bytes in the name", "a\x1b[2J\r", 100, 1, R"(Receiving  <a\?\[2J\?>   1% 1/100 .*)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress_finish(1, "");
        progress_start('r', c.name.c_str());
        progress_size(c.size);
        progress_bytes(c.done);
        const std::string line = progress_line();
        // regex_match has to cover the whole line, which is why the patterns spell out the space
        // at the end.
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
        EXPECT_LE(line.size(), 79u) << line;
    }
}

TEST_F(Progress, ByteLineShowsEveryFirstAndLastCall) {
    progress_start('s', "f.bin");
    progress_size(1000);
    EXPECT_EQ(row().substr(0, 24), "Sending    <f.bin>   0% ") << "the start is shown";
    // Nothing is checked after this middle call; only the first line and the one that reaches the
    // size are required to appear at once.
    progress_bytes(500);
    progress_bytes(1000);
    EXPECT_EQ(row().substr(0, 24), "Sending    <f.bin> 100% ") << "reaching the size is shown at once";
    progress_finish(1, "");
    const std::string line = progress_line();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(Sending    <f\.bin> 100% 1000/1000 [0-9.]+[KMGT]?/s Complete)")))
        << line;
    EXPECT_EQ(row().substr(0, line.size()), line);
    // Back to packets for the next transfer.
    progress_start('s', "g");
    EXPECT_EQ(std::string(progress_line()), "Sending    <g           > Packets <       0> ");
}

TEST_F(Progress, ByteLineFailureNamesTheReason) {
    const std::string before = memconsole::console_output();
    progress_start('r', "x");
    // With the size unknown, the failure line keeps the byte count and rate and adds the reason
    // directly after them.
    progress_size(-1);
    progress_bytes(77);
    progress_finish(0, "cancelled by peer");
    const std::string line = progress_line();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(Receiving  <x> 77 [0-9.]+[KMGT]?/s Failed by cancelled by peer)")))
        << line;
    EXPECT_EQ(memconsole::console_output(), before + "\rFailed");
}

}  // namespace
