// The session log: rows as UTF-8 text, written as they leave the screen and
// at the end, appended per session, and a failed write that stops logging
// without stopping anything else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "screen/session_log.h"
#include "tests/unit/support.h"

namespace {

std::vector<uint16_t> cells_of(const std::string& bytes, int cols, uint16_t attribute = 0x1E00) {
    std::vector<uint16_t> cells(static_cast<size_t>(cols), attribute | 0x20);
    for (size_t i = 0; i < bytes.size() && i < cells.size(); ++i)
        cells[i] = static_cast<uint16_t>(attribute | static_cast<uint8_t>(bytes[i]));
    return cells;
}

TEST(SessionLogRowText, CellsBecomeUtf8WithoutTrailingBlanks) {
    struct Case {
        const char* name;
        std::string cells;  // Shift-JIS bytes, one a cell; blanks fill the row
        int cols;
        std::string text;
    } cases[] = {
        {"plain text, trailing blanks dropped", "ls -l  ", 12, "ls -l"},
        {"leading and inner blanks kept", "  a  b", 10, "  a  b"},
        {"blank row", "", 8, ""},
        {"kanji pairs", "\x93\xfa\x96\x7b", 6, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"half-width katakana", "\xB1\xDF", 4, "\xEF\xBD\xB1\xEF\xBE\x9F"},
        {"pair without a character: one mark a cell", "a\x85\x40z", 5, "a??z"},
        {"lead byte in the last column", "abc\x93", 4, "abc?"},
        {"lead byte before a byte that cannot trail", "\x93\x7f" "b", 4, "??b"},
        {"control bytes in cells", "a\x01\x1b" "b", 5, "a??b"},
        {"row cut inside a pair", "x\x93\xfa", 2, "x?"},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> cells = cells_of(c.cells, c.cols);
        EXPECT_EQ(session_log_row_text(cells.data(), c.cols), c.text) << c.name;
    }
}

TEST(SessionLogHeader, DateAndTimeOfTheStart) {
    const char* old = std::getenv("TZ");
    std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(session_log_header(0), "--- dorvik session 1970-01-01 00:00:00 ---");
    EXPECT_EQ(session_log_header(1798189200), "--- dorvik session 2026-12-25 09:00:00 ---");
    if (old != nullptr) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

class SessionLog : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/dorvik-session-log-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(name);
        path_ = name;
    }
    void TearDown() override {
        session_log_end();
        session_log_take_failure();
        unlink(path_.c_str());
        screen_state_reset();
    }

    // A screen of rows x cols with the title on row 0, as start-up makes it.
    void start_screen(int rows, int cols, const char* title) {
        use_memory_screen(rows, cols);
        title_ = title;
        ASSERT_EQ(display_setup(DisplayOptions{}, title_.c_str()), 1);
        sjis_emulation.reset();
    }
    void open_log() {
        std::string reason;
        ASSERT_EQ(session_log_open(path_.c_str(), 0, reason), 1) << reason;
    }
    static void host(const std::string& bytes) {
        sjis_emulation.receive(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
    }
    std::string header() const { return session_log_header(0) + "\n"; }

    std::string path_;
    std::string title_;
};

TEST_F(SessionLog, EveryLineOnceInOrderThroughScrollsAndTheEnd) {
    // 30 lines on a 10-row screen: 20 and more scroll off (the title first,
    // which is not the host's), the rest are on the screen at the end.
    start_screen(10, 20, " dorvik - exec: sh ");
    open_log();
    std::string expected = header();
    for (int i = 1; i <= 30; ++i) {
        host("line " + std::to_string(i) + "\r\n");
        expected += "line " + std::to_string(i) + "\n";
    }
    host("\x93\xfa\x96\x7b end");
    expected += "\xE6\x97\xA5\xE6\x9C\xAC end\n";
    session_log_end();
    EXPECT_EQ(read_file(path_), expected);
}

TEST_F(SessionLog, ScrollInsideARegionLosesNoLineToTheLog) {
    start_screen(6, 10, "T");
    open_log();
    // Row 1 scrolls away inside rows 2-5 (1-based): not a line leaving the
    // screen. After the region is reset, two whole-screen scrolls send the
    // top two rows off.
    host("\x1b[2J\x1b[1;1Htop\x1b[2;1Hlost\x1b[2;5r\x1b[5;1Ha\r\nb\r\nc");
    host("\x1b[r\x1b[6;1H\r\n\r\n");
    session_log_end();
    EXPECT_EQ(read_file(path_), header() + "top\n\na\nb\nc\n");
}

TEST_F(SessionLog, SessionsAppendEachWithItsHeader) {
    write_file(path_, "earlier\n");
    start_screen(5, 10, "T");
    open_log();
    host("one");
    session_log_end();
    open_log();
    host("\r\ntwo");
    session_log_end();
    EXPECT_EQ(read_file(path_), "earlier\n" + header() + "one\n" + header() + "one\ntwo\n");
}

TEST_F(SessionLog, LocalCommandShowingAtTheEndLogsTheHostsPicture) {
    start_screen(5, 10, "T");
    open_log();
    host("host text");
    ASSERT_EQ(screen_save(), 1);
    vio_wrt_char_str_att("panel", 5, 1, 0, 0x70);
    session_log_end();
    EXPECT_EQ(read_file(path_), header() + "host text\n");
    screen_restore();
}

TEST_F(SessionLog, FullDiskStopsLoggingOnceAndTheScreenGoesOn) {
    start_screen(5, 20, "T");
    std::string reason;
    ASSERT_EQ(session_log_open("/dev/full", 0, reason), 1) << reason;
    // Enough lines that the buffer is written; each one still scrolls.
    int lines = 0;
    for (; lines < 5000 && session_log_active(); ++lines) host("a line of text\r\n");
    EXPECT_FALSE(session_log_active());
    host("after\r\n");
    EXPECT_NE(memconsole::row_text(3).find("after"), std::string::npos);
    std::string failure = session_log_take_failure();
    EXPECT_NE(failure.find("/dev/full"), std::string::npos) << failure;
    EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
    EXPECT_EQ(session_log_take_failure(), "");
    session_log_end();
    EXPECT_EQ(session_log_take_failure(), "");
}

TEST_F(SessionLog, OpenFailureNamesTheFile) {
    std::string reason;
    EXPECT_EQ(session_log_open("/nonexistent-dorvik-dir/session.log", 0, reason), 0);
    EXPECT_EQ(reason, "cannot open log file /nonexistent-dorvik-dir/session.log: No such file or directory");
    EXPECT_FALSE(session_log_active());
}

}  // namespace
