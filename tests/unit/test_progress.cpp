// The Kermit progress line: its formats, and what each call leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/console.h"
#include "tests/unit/support.h"
#include "transfer/progress.h"

namespace {

constexpr int message_row = 24;

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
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
        progress_finish(1, "");
        c.calls();
        EXPECT_EQ(std::string(progress_line()), c.line) << c.what;
        std::string shown = row();
        EXPECT_EQ(shown.substr(0, c.line.size()), c.line) << c.what;
        EXPECT_EQ(shown.find_first_not_of(' ', c.line.size()), std::string::npos) << c.what;
    }
}

TEST_F(Progress, FinishReturnsToTheInitialValuesWithoutShowingThem) {
    progress_start('r', "x.bin");
    progress_step();
    progress_finish(1, "");
    const std::string complete = "Receiving  <x.bin       > Packets <       1> Complete";
    EXPECT_EQ(row().substr(0, complete.size()), complete) << "the final line stays";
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
    progress_step();
    EXPECT_EQ(std::string(progress_line()), "Sending    <f.c         > Packets <       2> ");
}

TEST_F(Progress, FailureWritesFailedToStandardOutput) {
    const std::string before = memconsole::console_output();
    progress_finish(1, "");
    EXPECT_EQ(memconsole::console_output(), before) << "success prints nothing";
    progress_finish(0, "User Abort");
    EXPECT_EQ(memconsole::console_output(), before + "\rFailed");
}

TEST_F(Progress, LineNeverExceeds127Characters) {
    std::string reason(300, 'r');
    progress_start('s', std::string(100, 'n').c_str());
    progress_finish(0, reason.c_str());
    EXPECT_EQ(std::string(progress_line()).size(), 127u);
    progress_host_abort(reason.c_str(), 300);
    EXPECT_EQ(std::string(progress_line()).size(), 127u);
}

}  // namespace
