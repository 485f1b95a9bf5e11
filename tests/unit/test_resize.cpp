// Window resizes on the in-memory console: the screen follows the window
// within the bound asked for, keeps its top-left cells, clamps the cursor and
// the region, centres the title again, and tells the link or shows the size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/message_line.h"
#include "core/resize.h"
#include "core/startup.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

// start copies this over colour_table, so attribute checks compare with a known table: entry 7 for
// the title and the size message, entry 0 for the text the message covers.
constexpr uint8_t built_in[8] = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};
// With its outer spaces the title is 22 characters long, so on 80 columns it fills columns 29 to
// 50. Some of the width cases below depend on those columns.
char title[] = " dorvik - resize test ";

// What the link was told, and what it answers.
std::vector<std::pair<int, int>> told;
int link_answer = 1;
// Appends rather than overwrites, so told.size() also shows a size that was sent twice.
// link_answer decides whether the caller may take the host as told.
int record_size(int rows, int cols) {
    told.emplace_back(rows, cols);
    return link_answer;
}
LinkOps telling_link;   // the scripted link with a window_size slot
LinkOps silent_link;    // the scripted link as it is: no slot

// Feeds the emulation on the test's own thread, with no queue between, then flushes, so the
// console's cursor is settled before a test looks.
void receive(const std::string& bytes) {
    sjis_emulation.receive(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    screen_flush();
}

// Row 0 as display set-up draws it for a screen `cols` wide.
std::string title_row(int cols) {
    std::string row(static_cast<size_t>(cols), ' ');
    const int n = static_cast<int>(std::strlen(title));
    // Integer division puts an odd blank on the right: 31 columns leave 4 before the title and 5
    // after. cols must be at least 22; with 10 the position is -6, which as size_t makes replace
    // throw.
    row.replace(static_cast<size_t>((cols - n) / 2), static_cast<size_t>(n), title);
    return row;
}

std::string starts(int row, size_t n) { return memconsole::row_text(row).substr(0, n); }

class Resize : public ::testing::Test {
protected:
    // The origin of the test's own time. Steps get t0 plus an offset, so the message's deadline is
    // reached without sleeping and a slow machine changes nothing.
    ResizeClock::time_point t0 = ResizeClock::now();

    void SetUp() override { start(DisplayOptions{}, 25, 80); }
    void TearDown() override { screen_state_reset(); }

    // A 'rows x cols' window with rows 1 and up saying "row N", the cursor
    // and the saved cursor at the bottom right, the link able to tell.
    void start(const DisplayOptions& asked, int rows, int cols) {
        // Both variables are removed so that the set-up does not depend on the environment the
        // tests are run from.
        unsetenv("MACHINE");
        unsetenv("DORVIKCL");
        std::memcpy(colour_table, built_in, 8);
        screen_state_reset();
        console_use_memory(rows, cols);
        // A failed ASSERT returns from the function it stands in, which must therefore be void. It
        // ends start, not the test that called it.
        ASSERT_EQ(display_setup(asked, title), 1);
        scripted::install();
        // The copies are taken after install, so they hold the link as installed. The slot is
        // filled in the copy alone, which leaves silent_link without one.
        telling_link = scripted::link;
        telling_link.window_size = record_size;
        silent_link = scripted::link;
        current_link = &telling_link;
        current_emulation = &sjis_emulation;
        emulation_reset();
        std::string text;
        // Cursor positions in the sequence count from 1, so row r is addressed as r + 1. Row 0 is
        // left out because it holds the title.
        for (int r = 1; r < screen.rows; ++r) text += "\x1b[" + std::to_string(r + 1) + ";1Hrow " + std::to_string(r);
        // The literal is split before the 7 because a hex escape takes in every hex digit that
        // follows it; joined, the ESC and the 7 would become one character.
        text += "\x1b[" + std::to_string(screen.rows) + ";" + std::to_string(screen.cols) + "H\x1b" "7";
        receive(text);
        resize_watch(asked);
        // Emptied at the end, so that told holds what a resize sends and nothing from the set-up.
        told.clear();
        link_answer = 1;
    }

    // Changes the console's size and gives the resize code one turn with no text waiting. The
    // result is that of resize_step: 1 when the screen was laid out anew.
    int window(int rows, int cols, ResizeClock::duration after = {}) {
        memconsole::set_size(rows, cols);
        return resize_step(false, t0 + after);
    }
};

struct SizeCase {
    const char* name;
    int line, cols;            // -line and -cols asked for (0: none)
    int win_rows, win_cols;    // the window after the resize
    int want_rows, want_cols;  // the screen then
};

TEST_F(Resize, TheScreenFollowsTheWindowWithinTheSizeAskedFor) {
    const SizeCase cases[] = {
        {"shrinks to 20x60", 0, 0, 20, 60, 20, 60},
        {"grows to 30x100", 0, 0, 30, 100, 30, 100},
        {"-line 20 stays the bound when the window grows", 20, 0, 30, 100, 20, 100},
        {"-line 20 -cols 70: the bound's rows, the window's columns", 20, 70, 30, 60, 20, 60},
        {"below -line 20 the window wins", 20, 0, 15, 80, 15, 80},
        {"only the width changes", 0, 0, 25, 132, 25, 132},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayOptions asked;
        asked.rows = c.line;
        asked.cols = c.cols;
        start(asked, 25, 80);
        // Read from the screen and not taken as 25 and 80, because -line and -cols can make the
        // screen smaller than the window from the start.
        const int old_rows = screen.rows, old_cols = screen.cols;
        EXPECT_EQ(window(c.win_rows, c.win_cols), 1);
        EXPECT_EQ(screen.rows, c.want_rows);
        EXPECT_EQ(screen.cols, c.want_cols);
        VioMode mode;
        vio_get_mode(&mode);
        EXPECT_EQ(mode.rows, c.want_rows);
        EXPECT_EQ(mode.cols, c.want_cols);
        // A resize may replace the console's buffer. A pointer or length kept from before would
        // send later drawing to the wrong memory, so both are compared with what the console gives
        // now.
        size_t length = 0;
        EXPECT_EQ(screen.buffer, vio_get_buf(&length));
        EXPECT_EQ(screen.buffer_length, static_cast<int>(length));
        EXPECT_EQ(memconsole::row_text(0), title_row(c.want_cols));
        // Every row that both sizes have keeps its text; what is new is blank.
        for (int r = 1; r < c.want_rows; ++r) {
            const std::string want = r < old_rows ? "row " + std::to_string(r) : "      ";
            EXPECT_EQ(starts(r, want.size()), want) << "row " << r;
        }
        // The cursor and the saved cursor sat in the old bottom-right corner.
        EXPECT_EQ(screen.cursor_row, std::min(old_rows, c.want_rows) - 1);
        EXPECT_EQ(screen.cursor_col, std::min(old_cols, c.want_cols) - 1);
        // Positions are clamped and do not follow the corner: shrinking to 20x60 gives row 19,
        // column 59, while growing to 30x100 leaves them at 24 and 79.
        EXPECT_EQ(screen.saved_cursor_row, std::min(old_rows, c.want_rows) - 1);
        EXPECT_EQ(screen.saved_cursor_col, std::min(old_cols, c.want_cols) - 1);
        EXPECT_EQ(screen.scroll_top, 0);
        EXPECT_EQ(screen.scroll_bottom, c.want_rows - 1);
        // The host's area (the rows below the title) goes to the link, once.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], std::make_pair(c.want_rows - 1, c.want_cols));
        EXPECT_FALSE(resize_message_shown());
        // A second step at the same size must find nothing to do. Otherwise the host would be told
        // again on later turns.
        EXPECT_EQ(resize_step(false, t0), 0);
        EXPECT_EQ(told.size(), 1u);
    }
}

// A 1x40 window is refused as a whole: the columns stay at 80 too, although 40 would fit. With one
// row there would be the title and 1 - 1 = 0 rows for the host.
TEST_F(Resize, AWindowThatDoesNotChangeTheScreenChangesNothing) {
    struct Case {
        const char* name;
        int line;
        int win_rows, win_cols;
    } cases[] = {
        {"too small for a screen", 0, 1, 40},
        {"taller, but -line 25 is the bound", 25, 40, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayOptions asked;
        asked.rows = c.line;
        start(asked, 25, 80);
        window(c.win_rows, c.win_cols);
        EXPECT_EQ(screen.rows, 25);
        EXPECT_EQ(screen.cols, 80);
        EXPECT_EQ(starts(24, 6), "row 24");
        EXPECT_TRUE(told.empty());
        EXPECT_FALSE(resize_message_shown());
    }
}

// The parameters count from 1, the fields from 0. "5;25" is rows 4 to 24; as 24 was the last row,
// the bottom moves to 29 on 30 rows. "3;22" ends above it and keeps 21, or is cut to 19 on 20
// rows. "22;24" starts at row 21, past the new end, so the whole screen becomes the region.
TEST_F(Resize, TheRegionIsClampedAndARegionToTheLastRowFollowsIt) {
    struct Case {
        const char* name;
        const char* region;  // DECSTBM parameters
        int win_rows;
        int want_top, want_bottom;
    } cases[] = {
        {"whole screen, shrinking", "", 20, 0, 19},
        {"whole screen, growing", "", 30, 0, 29},
        {"to the last row, growing", "5;25", 30, 4, 29},
        {"inner region, shrinking", "3;22", 20, 2, 19},
        {"inner region, growing", "3;22", 30, 2, 21},
        {"region below the new last row", "22;24", 20, 0, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(DisplayOptions{}, 25, 80);
        receive(std::string("\x1b[") + c.region + "r");
        window(c.win_rows, 80);
        EXPECT_EQ(screen.scroll_top, c.want_top);
        EXPECT_EQ(screen.scroll_bottom, c.want_bottom);
        EXPECT_LT(screen.cursor_row, c.win_rows);
    }
}

// Column 80 on an 80-column screen means the line is full and the next character wraps. Clamped to
// 79, the "c" would overwrite the "b" instead of starting row 10.
TEST_F(Resize, AFullLineWaitingToWrapKeepsWaitingWhileTheWidthStays) {
    receive("\x1b[10;79Hab");
    ASSERT_EQ(screen.cursor_col, 80);
    window(30, 80);
    EXPECT_EQ(screen.cursor_col, 80);
    receive("c");
    EXPECT_EQ(starts(10, 1), "c");
}

// At 31 columns the cut leaves columns 29 and 30 of the old title, enough to know it by; at 10
// nothing is left. "host line" covers columns 0 to 8 and leaves the title's own columns alone, yet
// row 0 then counts as the host's and is not redrawn.
TEST_F(Resize, TheTitleIsCentredAgainOnlyWhereRowZeroStillShowsIt) {
    struct Case {
        const char* name;
        const char* host;       // received before the resize
        int win_cols;
        bool title_follows;
        const char* row0_starts;  // otherwise row 0 starts with this
    } cases[] = {
        {"title untouched, narrower", "", 60, true, ""},
        {"title untouched, wider", "", 120, true, ""},
        {"narrower, a part of the title left", "", 31, true, ""},
        {"so narrow that none of the title is left", "", 10, false, "          "},
        {"host text over row 0", "\x1b[1;1Hhost line", 60, false, "host line"},
        {"title scrolled away", "\x1b[25;1H\n", 60, false, "row 1"},
        {"row 0 erased", "\x1b[1;1H\x1b[2K", 60, false, "          "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(DisplayOptions{}, 25, 80);
        receive(c.host);
        window(25, c.win_cols);
        if (c.title_follows) {
            const int n = static_cast<int>(std::strlen(title));
            EXPECT_EQ(memconsole::row_text(0), title_row(c.win_cols));
            const int start = std::max(0, (c.win_cols - n) / 2);
            // Read one cell in, on the title's first letter: for 60 columns start is 19 and the
            // cell is 20. The attribute is the high byte of a cell.
            EXPECT_EQ(memconsole::cell(0, start + 1) >> 8, colour_table[7]);
        } else {
            EXPECT_EQ(starts(0, std::strlen(c.row0_starts)), c.row0_starts);
        }
    }
}

TEST_F(Resize, ALinkThatCannotTellTheHostGetsTheSizeShownOnTheMessageLine) {
    struct Case {
        const char* name;
        bool slot;
        int answer;
        bool shown;
    } cases[] = {
        {"no window_size slot", false, 0, true},
        {"the link answers 0", true, 0, true},
        {"the link told the host", true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(DisplayOptions{}, 25, 80);
        // Set after start, which makes telling_link the current one. Without a slot the answer in
        // the table plays no part.
        current_link = c.slot ? &telling_link : &silent_link;
        link_answer = c.answer;
        // The bottom-right corner of the new 20x60 screen, where clamping puts the cursor. Showing
        // the message must not move it.
        const int cursor_row = 19, cursor_col = 59;
        window(20, 60);
        EXPECT_EQ(resize_message_shown(), c.shown);
        EXPECT_EQ(screen.cursor_row, cursor_row);
        EXPECT_EQ(screen.cursor_col, cursor_col);
        if (c.shown) {
            // The message gives the host's rows, 20 - 1 = 19, the same count a link would be told.
            // It takes the full width, so the first and the last cell both carry its attribute.
            EXPECT_EQ(memconsole::row_text(19), "19x60" + std::string(55, ' '));
            EXPECT_EQ(memconsole::cell(19, 0) >> 8, colour_table[7]);
            EXPECT_EQ(memconsole::cell(19, 59) >> 8, colour_table[7]);
        } else {
            EXPECT_EQ(starts(19, 6), "row 19");
        }
    }
}

// The deadline itself counts as over: one millisecond before it the message stands, exactly at it
// the message goes. Waiting text removes it with no time passed.
TEST_F(Resize, TheSizeMessageGoesAfterItsTimeOrBeforeText) {
    struct Case {
        const char* name;
        ResizeClock::duration later;
        bool text_waiting;
        bool gone;
    } cases[] = {
        {"still there just before its time", resize_message_time - std::chrono::milliseconds(1), false, false},
        {"gone after its time", resize_message_time, false, true},
        {"gone at once when text waits", {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(DisplayOptions{}, 25, 80);
        current_link = &silent_link;
        window(20, 60);
        ASSERT_TRUE(resize_message_shown());
        const uint16_t under_attribute = static_cast<uint16_t>(colour_table[0]);
        // Taking the message away is not a resize, so the step returns 0 in these cases. The
        // covered row comes back with both its text and its attribute.
        EXPECT_EQ(resize_step(c.text_waiting, t0 + c.later), 0);
        EXPECT_EQ(resize_message_shown(), !c.gone);
        if (c.gone) {
            EXPECT_EQ(memconsole::row_text(19), "row 19" + std::string(54, ' '));
            EXPECT_EQ(memconsole::cell(19, 0) >> 8, under_attribute);
        } else {
            EXPECT_EQ(starts(19, 5), "19x60");
        }
    }
}

TEST_F(Resize, TheSizeMessageLeavesAloneWhatWasDrawnOverIt) {
    current_link = &silent_link;
    window(20, 60);
    ASSERT_TRUE(resize_message_shown());
    // A local command cleared the screen meanwhile.
    display_setup(DisplayOptions{}, title);
    // The deadline passes, but the row no longer shows the message. Putting the covered cells back
    // now would bring "row 19" onto a cleared screen.
    resize_step(false, t0 + resize_message_time);
    EXPECT_FALSE(resize_message_shown());
    EXPECT_EQ(memconsole::row_text(19), std::string(60, ' '));
}

TEST_F(Resize, ASecondResizeTakesTheFirstMessageAwayAndShowsItsOwn) {
    current_link = &silent_link;
    window(20, 60);
    ASSERT_EQ(starts(19, 5), "19x60");
    // The old message has to go before the new layout is made, or "19x60" would be kept as if it
    // were the text of row 19. The new one runs from 500 ms, so it outlives the first deadline.
    window(30, 100, std::chrono::milliseconds(500));
    EXPECT_EQ(memconsole::row_text(19), "row 19" + std::string(94, ' '));
    EXPECT_EQ(memconsole::row_text(29), "29x100" + std::string(94, ' '));
    // The new message has its own time.
    resize_step(false, t0 + resize_message_time);
    EXPECT_TRUE(resize_message_shown());
    resize_step(false, t0 + std::chrono::milliseconds(500) + resize_message_time);
    EXPECT_EQ(memconsole::row_text(29), std::string(100, ' '));
}

TEST_F(Resize, AResizeDuringAHeldDisplayWaitsForTheHoldToEnd) {
    memconsole::set_size(20, 60);
    // Each turn runs on a thread of its own because this one holds display_mutex, and a thread
    // must not lock a std::mutex it already owns. The join also shows that resize_follow gives up
    // its turn while the display is held; if it waited for the mutex, the test would hang.
    auto turn = [] { std::thread([] { resize_follow(false); }).join(); };
    display_mutex.lock();
    turn();
    EXPECT_EQ(screen.rows, 25);
    EXPECT_EQ(screen.cols, 80);
    EXPECT_TRUE(told.empty());
    display_mutex.unlock();
    turn();
    EXPECT_EQ(screen.rows, 20);
    EXPECT_EQ(screen.cols, 60);
    ASSERT_EQ(told.size(), 1u);
}

TEST_F(Resize, AScreenRestoredAtTheNewSizeDuringAHoldIsStillLaidOutAndTold) {
    DisplayOptions asked;
    asked.rows = 20;
    start(asked, 25, 80);
    // A command saved the screen, the window grew, and its restore took the
    // console's new size.
    ASSERT_EQ(screen_save(), 1);
    memconsole::set_size(30, 100);
    ASSERT_EQ(screen_restore(), 1);
    ASSERT_EQ(screen.rows, 30);
    // Screen and window are both 30x100 here, so comparing those two would find no change. The
    // step must still apply the bound of 20 rows, centre the title and tell the link 19x100.
    EXPECT_EQ(resize_step(false, t0), 1);
    EXPECT_EQ(screen.rows, 20);
    EXPECT_EQ(screen.cols, 100);
    EXPECT_EQ(memconsole::row_text(0), title_row(100));
    EXPECT_EQ(starts(19, 6), "row 19");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(19, 100));
}

TEST_F(Resize, ACommandsSavedScreenComesBackWholeAndTheResizeFollowsIt) {
    // The keyboard loop keeps the size while a command runs.
    ASSERT_EQ(screen_save(), 1);
    // While the size is kept, the restore finds the console still at 25x80 and puts each row back
    // where it was. It is released after the restore, and the next step then sees 20x60.
    console_keep_size(true);
    memconsole::set_size(20, 60);
    show_message("a command's message");
    ASSERT_EQ(screen_restore(), 1);
    console_keep_size(false);
    EXPECT_EQ(screen.rows, 25);
    // Seven characters take in the blank after the number, so "row 1" cannot pass for "row 10".
    for (int r = 1; r < 25; ++r) EXPECT_EQ(starts(r, 7), ("row " + std::to_string(r) + "   ").substr(0, 7));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(resize_step(false, t0), 1);
    EXPECT_EQ(screen.rows, 20);
    EXPECT_EQ(screen.cols, 60);
    for (int r = 1; r < 20; ++r) EXPECT_EQ(starts(r, 7), ("row " + std::to_string(r) + "   ").substr(0, 7));
    EXPECT_EQ(memconsole::row_text(0), title_row(60));
    ASSERT_EQ(told.size(), 1u);
}

TEST_F(Resize, TheDisplayThreadFollowsAResizeWithNothingReceived) {
    ASSERT_EQ(queue_init(), 1);
    quit_flag = 0;
    std::thread display(display_thread);
    memconsole::set_size(20, 60);
    // Bounded: the thread looks at least every queue wait.
    for (int i = 0; i < 300; ++i) {
        {
            // The display thread changes screen under this mutex, so the test reads it under the
            // same one. If 300 waits of 10 ms are not enough, the loop ends and the checks below
            // fail instead of hanging.
            std::lock_guard<std::mutex> g(display_mutex);
            if (screen.rows == 20) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    quit_flag = 1;
    // After the join screen and told can be read without the lock. No ASSERT stands between
    // starting the thread and this line, as leaving with it unjoined would end the program.
    display.join();
    EXPECT_EQ(screen.rows, 20);
    EXPECT_EQ(screen.cols, 60);
    ASSERT_EQ(told.size(), 1u);
}

}  // namespace
