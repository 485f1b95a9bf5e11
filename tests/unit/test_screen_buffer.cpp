/*
 * Draws, scrolls, flushes, saves and restores on an in-memory console and checks the cells, the
 * cursor and the log of shows that result. The tests set fields of the shared global screen
 * directly, call the function under test and read the console back; row labels tell where a row
 * went. Drawing and scrolling widen one changed span, counted in cells, which screen_flush shows
 * as a single run of bytes and then empties. A restore needs a save before it and uses up the
 * copy. Since screen and the console outlive a test, the fixture builds them anew before it and
 * resets the screen state after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

constexpr uint8_t built_in_colours[8] = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};

class ScreenBuffer : public ::testing::Test {
protected:
    void SetUp() override { start(25, 80); }
    void TearDown() override { screen_state_reset(); }

    // A fresh screen whose rows are labelled "r00", "r01", ... at column 0,
    // drawn in attribute 07 so that moved rows can be recognised.
    void start(int rows, int cols) {
        unsetenv("MACHINE");
        unsetenv("DORVIKCL");
        std::memcpy(colour_table, built_in_colours, sizeof colour_table);
        use_memory_screen(rows, cols);
        for (int r = 0; r < rows; ++r) {
            char label[16];
            // Three characters of the label are written, so labels are distinct up to row 99; row
            // 199 of a 200-row screen reads "r19".
            std::snprintf(label, sizeof label, "r%02d", r);
            vio_wrt_char_str_att(label, 3, r, 0, 0x07);
        }
        // Differs from the labels' 07, so a cell drawn or blanked by the code under test can be
        // told from one that was moved.
        set_attribute(0x1E);
    }

    static std::string text(int row, int col, size_t n) { return memconsole::row_text(row).substr(col, n); }
    static std::pair<int, int> display_cursor() {
        // -1 is a position no test expects, so a call that filled in nothing cannot pass for a
        // right answer.
        int r = -1, c = -1;
        vio_get_cur_pos(&r, &c);
        return {r, c};
    }
};

void put_text(const std::string& s) {
    for (unsigned char c : s) screen_put_char(c);
}

// Each case places the cursor (and region), draws, and states where the
// cursor ends and what some cells hold.
struct PutCase {
    const char* name;
    int top, bottom, row, col;
    std::function<void()> draw;
    int want_row, want_col;
    std::vector<std::tuple<int, int, std::string>> want_text;  // row, col, text
};

// A full row leaves the cursor at column 80, and the wrap waits for the next character. On the
// region's last row that wrap scrolls rows 5 to 10 first: the "a" at (10,79) ends up at (9,79) and
// "b" goes to (10,0), while rows 4 and 11 stay. A wide character needs two columns, so at column
// 79 it leaves that cell blank and takes (3,0) and (3,1), with the "3" of "r03" behind it.
TEST_F(ScreenBuffer, PutCharWrapsAndScrollsAsTheCursorRequires) {
    const PutCase cases[] = {
        {"exactly cols characters stay on the row", 0, 24, 3, 0, [] { put_text(std::string(80, 'x')); }, 3, 80,
         {{3, 79, "x"}, {4, 0, "r04"}}},
        {"the next character wraps first", 0, 24, 3, 0, [] { put_text(std::string(80, 'x') + "y"); }, 4, 1,
         {{4, 0, "y04"}, {3, 0, "xxx"}}},
        {"a wrap on the region's last row scrolls it once", 5, 10, 10, 79, [] { put_text("ab"); }, 10, 1,
         {{9, 0, "r10"}, {9, 79, "a"}, {10, 0, "b"}, {5, 0, "r06"}, {4, 0, "r04"}, {11, 0, "r11"}}},
        {"a cursor below the region is pulled back after one scroll", 5, 10, 15, 7, [] { put_text("z"); }, 10, 8,
         {{10, 7, "z"}, {9, 0, "r10"}, {15, 0, "r15"}, {10, 0, "   "}}},
        {"a wide character with one column left wraps", 0, 24, 2, 79,
         [] { screen_put_wide_char(0x93, 0xFA); }, 3, 2, {{2, 79, " "}, {3, 0, "\x93\xFA" "3"}}},
        {"a wide character fits in the last two columns", 0, 24, 2, 78,
         [] { screen_put_wide_char(0x93, 0xFA); }, 2, 80, {{2, 78, "\x93\xFA"}, {3, 0, "r03"}}},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(25, 80);
        // Set directly, not through host sequences, so that a case can start from a position such
        // as row 15 below a region of rows 5 to 10.
        screen.scroll_top = c.top;
        screen.scroll_bottom = c.bottom;
        screen.cursor_row = c.row;
        screen.cursor_col = c.col;
        c.draw();
        EXPECT_EQ(screen.cursor_row, c.want_row);
        EXPECT_EQ(screen.cursor_col, c.want_col);
        for (const auto& [r, col, s] : c.want_text) EXPECT_EQ(text(r, col, s.size()), s) << "row " << r;
    }
}

TEST_F(ScreenBuffer, CharactersTakeTheCurrentAttributeAndOnlyMarkTheSpan) {
    int shows = memconsole::shows();
    screen.cursor_row = 4;
    screen.cursor_col = 10;
    put_text("ab");
    // A cell is the attribute in the high byte and the character in the low one: 1E and 61 for
    // "a".
    EXPECT_EQ(memconsole::cell(4, 10), 0x1E61);
    EXPECT_EQ(memconsole::cell(4, 11), 0x1E62);
    // The span is 330 to 332 with the end not included. The labels are written straight to the
    // console and do not count as changes.
    EXPECT_EQ(screen.dirty_start, 4 * 80 + 10);
    EXPECT_EQ(screen.dirty_end, 4 * 80 + 12);
    EXPECT_EQ(memconsole::shows(), shows);  // nothing shown before a flush
}

struct ScrollCase {
    const char* name;
    bool up;
    int first, last;
    std::vector<std::string> want;  // labels of rows 2..8 afterwards ("" = blank)
    int dirty_start_row, dirty_end_row;
};

// Rows are limited to the region 3 to 6: 0 to 20 becomes 3 to 6, and a first row of 8 becomes 6,
// which blanks row 6 alone. Scrolling down from 5 to 2 treats the last row as 5, so row 5 is
// blanked. The end row of the span is not included: rows 3 to 6 give cells 240 to 560.
TEST_F(ScreenBuffer, ScrollsMoveOnlyRowsInsideTheRegion) {
    const ScrollCase cases[] = {
        {"up over the region", true, 3, 6, {"r02", "r04", "r05", "r06", "", "r07", "r08"}, 3, 7},
        {"up from the region's top to row 5", true, 3, 5, {"r02", "r04", "r05", "", "r06", "r07", "r08"}, 3, 6},
        {"up with rows beyond the region clipped", true, 0, 20, {"r02", "r04", "r05", "r06", "", "r07", "r08"}, 3, 7},
        {"down over the region", false, 3, 6, {"r02", "", "r03", "r04", "r05", "r07", "r08"}, 3, 7},
        {"down opening a line at row 5", false, 5, 6, {"r02", "r03", "r04", "", "r05", "r07", "r08"}, 5, 7},
        {"up from below the region blanks its last row", true, 8, 20, {"r02", "r03", "r04", "r05", "", "r07", "r08"}, 6, 7},
        {"down from above a row past the region blanks that row", false, 5, 2, {"r02", "r03", "r04", "", "r06", "r07", "r08"}, 5, 6},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(25, 80);
        screen.scroll_top = 3;
        screen.scroll_bottom = 6;
        // Empties the changed span, so that the checks below see what the scroll alone has marked.
        screen_flush();
        if (c.up) {
            screen_scroll_up(c.first, c.last);
        } else {
            screen_scroll_down(c.first, c.last);
        }
        for (int r = 2; r <= 8; ++r) {
            std::string want = c.want[r - 2].empty() ? "   " : c.want[r - 2];
            EXPECT_EQ(text(r, 0, 3), want) << "row " << r;
        }
        EXPECT_EQ(screen.dirty_start, c.dirty_start_row * 80);
        EXPECT_EQ(screen.dirty_end, c.dirty_end_row * 80);
    }
}

// With one row there is nothing to move, so the scroll comes down to the blanking: a space, 20, in
// the current attribute 1E. The neighbours show that no row was taken from outside the region.
TEST_F(ScreenBuffer, ScrollOfAOneRowRegionBlanksThatRowInTheBlankCell) {
    for (bool up : {true, false}) {
        start(25, 80);
        screen.scroll_top = screen.scroll_bottom = 7;
        if (up) {
            screen_scroll_up(7, 7);
        } else {
            screen_scroll_down(7, 7);
        }
        EXPECT_EQ(memconsole::cell(7, 0), 0x1E20);
        EXPECT_EQ(text(6, 0, 3), "r06");
        EXPECT_EQ(text(8, 0, 3), "r08");
    }
}

TEST_F(ScreenBuffer, SmoothScrollingShowsEveryStep) {
    // With smooth set, a scroll shows its result itself; the count rises by two although
    // screen_flush is not called here.
    screen.smooth = 1;
    int shows = memconsole::shows();
    screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
    screen_scroll_down(screen.scroll_top, screen.scroll_bottom);
    EXPECT_EQ(memconsole::shows(), shows + 2);
}

TEST_F(ScreenBuffer, FlushShowsExactlyTheChangedSpanAndAlwaysMovesTheCursor) {
    screen_flush();
    size_t before = memconsole::show_log().size();

    // Nothing changed: no show, but the cursor still goes to the terminal's.
    screen.cursor_row = 5;
    screen.cursor_col = 7;
    screen_flush();
    EXPECT_EQ(memconsole::show_log().size(), before);
    EXPECT_EQ(display_cursor(), std::make_pair(5, 7));

    screen.cursor_row = 2;
    screen.cursor_col = 78;
    put_text("abc");  // (2,78) .. (3,0)
    screen.cursor_row = 1;
    screen.cursor_col = 4;
    put_text("d");
    screen_flush();
    auto log = memconsole::show_log();
    ASSERT_EQ(log.size(), before + 1);
    // "abc" covers cells 238 to 240 and "d" cell 84, so the one span is 84 to 241, including the
    // unchanged cells between. In bytes that is offset 168 and length 157 * 2 = 314.
    EXPECT_EQ(log.back(), std::make_pair(size_t{(1 * 80 + 4) * 2}, size_t{(3 * 80 + 1 - (1 * 80 + 4)) * 2}));
    EXPECT_EQ(display_cursor(), std::make_pair(1, 5));
    // The empty span: a start beyond any cell and an end of 0, so the first change sets both by
    // taking the smaller start and the larger end.
    EXPECT_EQ(screen.dirty_start, screen.buffer_length);
    EXPECT_EQ(screen.dirty_end, 0);

    // The last cell of the screen: the show ends exactly at the buffer's end.
    screen.cursor_row = 24;
    screen.cursor_col = 79;
    put_text("e");
    screen_flush();
    // log is a copy, so it has to be fetched again after the flush.
    log = memconsole::show_log();
    EXPECT_EQ(log.back().first + log.back().second, size_t(screen.buffer_length));
    EXPECT_EQ(log.back().second, 2u);
}

// The last cell is 199 * 200 + 199 = 39999, beyond a signed 16-bit index, and the 80000 bytes are
// beyond an unsigned one. The flush must give offset 79998 and length 2.
TEST_F(ScreenBuffer, ScreensOf32768CellsAndMoreIndexAndFlushCorrectly) {
    start(200, 200);  // 40000 cells, 80000 bytes
    screen.cursor_row = 199;
    screen.cursor_col = 199;
    put_text("q");
    EXPECT_EQ(memconsole::cell(199, 199) & 0xFF, 'q');
    EXPECT_EQ(screen.dirty_start, 39999);
    screen_flush();
    EXPECT_EQ(memconsole::show_log().back(), std::make_pair(size_t{79998}, size_t{2}));
    EXPECT_EQ(screen.dirty_start, 80000);
}

TEST_F(ScreenBuffer, RestoreWithoutSaveReturnsZeroAndWritesNothing) {
    int shows = memconsole::shows();
    vio_wrt_char_str_att("drawn", 5, 10, 0, 0x70);
    EXPECT_EQ(screen_restore(), 0);
    EXPECT_EQ(text(10, 0, 5), "drawn");
    EXPECT_EQ(memconsole::shows(), shows);
}

TEST_F(ScreenBuffer, SaveAndRestorePutThePictureAndCursorBack) {
    screen.cursor_row = 6;
    screen.cursor_col = 9;
    std::string before = memconsole::row_text(0) + memconsole::row_text(24);
    ASSERT_EQ(screen_save(), 1);
    EXPECT_EQ(display_cursor(), std::make_pair(24, 0));  // the message line
    // Overwrites all 2000 cells, so a row that reads as before can have come from the saved copy
    // alone.
    vio_wrt_n_cell(0x7041, 80 * 25, 0, 0);
    ASSERT_EQ(screen_restore(), 1);
    EXPECT_EQ(memconsole::row_text(0) + memconsole::row_text(24), before);
    EXPECT_EQ(display_cursor(), std::make_pair(6, 9));
    EXPECT_EQ(screen.saved_screen, nullptr);
    EXPECT_EQ(screen_restore(), 0);  // the copy is used up
}

// The old region of rows 3 to 10 is dropped for the whole new screen, while the cursor keeps its
// place because it still fits.
TEST_F(ScreenBuffer, RestoreAfterTheConsoleGrewTakesTheNewSize) {
    screen.scroll_top = 3;
    screen.scroll_bottom = 10;
    screen.cursor_row = 20;
    screen.cursor_col = 30;
    ASSERT_EQ(screen_save(), 1);
    memconsole::set_size(50, 80);
    ASSERT_EQ(screen_restore(), 1);
    EXPECT_EQ(screen.rows, 50);
    EXPECT_EQ(screen.cols, 80);
    EXPECT_EQ(screen.scroll_top, 0);
    EXPECT_EQ(screen.scroll_bottom, 49);
    EXPECT_EQ(screen.cursor_row, 20);
    EXPECT_EQ(screen.cursor_col, 30);
    EXPECT_EQ(text(24, 0, 3), "r24");  // the saved 25 rows at the top
    // The buffer covers the new size: drawing on the new last row lands there.
    EXPECT_EQ(screen.buffer_length, 50 * 80 * 2);
    // Cell 3999 begins at byte 7998, past the 4000 bytes of the old screen. This works only if the
    // restore took over the new buffer and its length.
    screen.cursor_row = 49;
    screen.cursor_col = 79;
    put_text("z");
    EXPECT_EQ(text(49, 79, 1), "z");
}

TEST_F(ScreenBuffer, RestoreAfterTheConsoleShrankPullsCursorsInAndCutsTheCopy) {
    screen.cursor_row = 20;
    screen.cursor_col = 70;
    screen.saved_cursor_row = 22;
    screen.saved_cursor_col = 75;
    ASSERT_EQ(screen_save(), 1);
    memconsole::set_size(10, 40);
    ASSERT_EQ(screen_restore(), 1);
    EXPECT_EQ(screen.rows, 10);
    EXPECT_EQ(screen.cols, 40);
    EXPECT_EQ(screen.scroll_bottom, 9);
    EXPECT_EQ(screen.cursor_row, 9);
    EXPECT_EQ(screen.cursor_col, 39);
    EXPECT_EQ(screen.saved_cursor_row, 9);
    EXPECT_EQ(screen.saved_cursor_col, 39);
    EXPECT_EQ(display_cursor(), std::make_pair(9, 39));
    EXPECT_EQ(screen.buffer_length, 10 * 40 * 2);
    // The saved cells are written back as one run of 400 cells: the old
    // rows no longer line up, so old row 1 starts at new row 2.
    EXPECT_EQ(text(2, 0, 3), "r01");
    // Old row 4 began at cell 320, and 320 / 40 = 8. It is the last row that survives, as 400
    // cells hold five rows of 80.
    EXPECT_EQ(text(8, 0, 3), "r04");
}

TEST_F(ScreenBuffer, ParkCursorGoesToTheLastLine) {
    screen_park_cursor();
    EXPECT_EQ(display_cursor(), std::make_pair(24, 0));
}

// The saved cursor after a change of size: a row or column past the screen
// becomes the last one; the wrap position just past the last column stays
// only when asked for (a restore brings back a full line as it was saved).
TEST_F(ScreenBuffer, SavedCursorClampKeepsItOnTheScreen) {
    struct Case {
        int row, col;
        bool keep_wrap_position;
        int want_row, want_col;
    };
    // On 10x40 the last row is 9 and the last column 39. Column 40 is the one wrap position, so 41
    // becomes 39 even when it may be kept. Row and column are clamped separately: (10,40) with
    // keep gives (9,40).
    const Case cases[] = {
        {5, 7, false, 5, 7},    {5, 7, true, 5, 7},     {9, 39, false, 9, 39}, {10, 7, false, 9, 7},
        {22, 75, false, 9, 39}, {22, 75, true, 9, 39},  {3, 40, false, 3, 39}, {3, 40, true, 3, 40},
        {3, 41, true, 3, 39},   {10, 40, true, 9, 40},
    };
    // One start serves the whole table, because each case sets both saved fields before the call.
    start(10, 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col << (c.keep_wrap_position ? " keep" : ""));
        screen.saved_cursor_row = c.row;
        screen.saved_cursor_col = c.col;
        screen_clamp_saved_cursor(c.keep_wrap_position);
        EXPECT_EQ(screen.saved_cursor_row, c.want_row);
        EXPECT_EQ(screen.saved_cursor_col, c.want_col);
    }
}

}  // namespace
