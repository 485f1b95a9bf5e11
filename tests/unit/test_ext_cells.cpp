// The extended cells beside the console's 16-bit cells: every operation that
// moves or fills cells moves or fills their words in step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/vt_actions.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "screen/session_log.h"

namespace {

constexpr uint8_t built_in_colours[8] = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};
// Both fields hold the colour number plus one, so 2 stands for colour 1 and 5 for colour 4.
constexpr uint16_t red_on_blue = 2 | (5 << ext::bg_shift);  // fg colour 1, bg colour 4
// Widens the style before shifting it; shifted in its own narrower type, the bits would not reach
// their place in the word.
constexpr ExtCell style_word(uint16_t style) { return static_cast<ExtCell>(style) << ext::style_shift; }

// Gives each test a 6 x 10 screen with the extended plane on. TearDown switches the plane off
// again, because it is a setting of the console that would carry over into tests expecting 16-bit
// cells alone.
class ExtCells : public ::testing::Test {
protected:
    void SetUp() override { start(6, 10, true); }
    void TearDown() override {
        screen_state_reset();
        console_use_ext(false);
    }

    // Builds a whole screen from nothing, so loops can call it for each case. The plane is chosen
    // before display_setup, which is where screen.ext takes its pointer; the variables are unset
    // and the colours restored before it too, since it reads both.
    static void start(int rows, int cols, bool plane) {
        unsetenv("MACHINE");
        unsetenv("DORVIKCL");
        std::memcpy(colour_table, built_in_colours, sizeof colour_table);
        screen_state_reset();
        console_use_memory(rows, cols);
        console_use_ext(plane);
        static char empty[] = "";
        display_setup(DisplayOptions{}, empty);
    }
    // Moves only the cursor in the screen state, not the console's. A column equal to the number
    // of columns is allowed and stands for a full line waiting to wrap.
    static void at(int row, int col) {
        screen.cursor_row = row;
        screen.cursor_col = col;
    }
    // Reads the word from the console's side and not through screen.ext, so a screen still
    // pointing at an old plane would be noticed.
    static ExtCell word(int row, int col) { return memconsole::ext_cell(row, col); }
    // Code points of a row, 0 for a cell holding its 16-bit character.
    static std::vector<uint32_t> codes(int row) {
        std::vector<uint32_t> out;
        for (int c = 0; c < screen.cols; ++c) out.push_back(ext::code_of(word(row, c)));
        return out;
    }
};

// Each code point still uses its width: 'A' takes one cell, the wide glyph two question marks, the
// mark none and the alpha one, which puts the cursor at 1 + 2 + 0 + 1 = 4.
TEST_F(ExtCells, NoPlaneUnlessAskedFor) {
    start(6, 10, false);
    EXPECT_EQ(vio_get_ext(), nullptr);
    EXPECT_EQ(screen.ext, nullptr);
    // Code points still land as something readable in the 16-bit cells.
    at(1, 0);
    screen_put_code_point('A', 1);
    screen_put_code_point(0x4E00, 2);
    screen_put_code_point(0x0301, 0);
    screen_put_code_point(0x03B1, 1);
    EXPECT_EQ(memconsole::row_text(1).substr(0, 5), "A??? ");
    EXPECT_EQ(screen.cursor_col, 4);
}

// A plain character leaves the code at 0, since the 16-bit cell already holds it, and adds only
// the style. Both halves of a wide glyph carry the same code and differ in their role.
TEST_F(ExtCells, WrittenCellsTakeCodeRoleAndStyle) {
    ASSERT_NE(screen.ext, nullptr);
    EXPECT_EQ(screen.ext, vio_get_ext());
    screen.current_style = red_on_blue | ext::underline;
    screen.styled = true;
    at(1, 0);
    screen_put_char('x');
    screen_put_code_point(0x03B1, 1);
    screen_put_code_point(0x4E00, 2);
    screen_put_code_point(0x0308, 0);  // joins the wide glyph's first half
    const ExtCell style = style_word(red_on_blue | ext::underline) | ext::styled;
    EXPECT_EQ(word(1, 0), style);
    EXPECT_EQ(word(1, 1), style | 0x03B1);
    // The shift binds tighter than the bitwise or, so only the mark is moved up to its field.
    EXPECT_EQ(word(1, 2), style | 0x4E00 | ext::role_wide_left | ExtCell{0x0308} << ext::mark_shift);
    EXPECT_EQ(word(1, 3), style | 0x4E00 | ext::role_wide_right);
    EXPECT_EQ(screen.cursor_col, 4);
    // Without the profile's style the words keep the 16-bit cell's colours.
    screen.styled = false;
    screen.current_style = 0;
    screen_put_code_point(0x00E9, 1);
    EXPECT_EQ(word(1, 4), ExtCell{0x00E9});
}

// A mark joins the cell left of the cursor and does not move the cursor. After a wide glyph at
// columns 0-1 the cursor is at 2 and column 1 is a right half, so the mark goes one further, to
// column 0. At column 0 there is nothing to its left on the row, and the mark is dropped rather
// than joined to the row above.
TEST_F(ExtCells, CombiningMarks) {
    struct Case {
        const char* name;
        int col;                        // cursor before the mark
        std::vector<uint32_t> before;   // code points written first from column 0 (0: none)
        int joined_col;                 // cell that gets the mark; -1: none
    };
    const Case cases[] = {
        {"after a narrow character", 1, {'e'}, 0},
        {"after a wide glyph: its first half", 2, {0xAC00}, 0},
        {"at the start of a line: dropped", 0, {}, -1},
        {"a full line waiting to wrap: the last cell", 10, {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(6, 10, true);
        at(2, 0);
        // This shortcut for the width fits the code points in the table, 'e' and 0xAC00; it is no
        // general rule.
        for (uint32_t cp : c.before) screen_put_code_point(cp, cp >= 0x1100 ? 2 : 1);
        // Places the cursor even where nothing was written, which the case at column 10 needs: it
        // sits one past the last cell, and the mark goes to column 9.
        at(2, c.col);
        screen_put_code_point(0x0301, 0);
        // Looks at every column of the row, so a mark that landed in a second cell as well would
        // fail.
        for (int col = 0; col < 10; ++col)
            EXPECT_EQ(ext::mark_of(word(2, col)), col == c.joined_col ? 0x0301u : 0u) << "column " << col;
        EXPECT_EQ(screen.cursor_col, c.col);
    }
    // A cell holds one mark: a second one is dropped, the first stays.
    start(6, 10, true);
    at(2, 0);
    screen_put_code_point('a', 1);
    screen_put_code_point(0x0301, 0);
    screen_put_code_point(0x0302, 0);
    EXPECT_EQ(ext::mark_of(word(2, 0)), 0x0301u);
    EXPECT_EQ(ext::code_of(word(2, 0)), uint32_t{'a'});
}

// Half a wide glyph must never stay behind alone. A wide glyph written at column 1 covers columns
// 1-2, the right half of the first glyph and the left half of the second, so the halves left over
// at columns 0 and 3 both turn into spaces. Such a space is stored as a code in the word, unlike
// the 0 of a cell that was not written.
TEST_F(ExtCells, OverwritingHalfAWideGlyphBlanksTheOtherHalf) {
    struct Case {
        const char* name;
        int col;
        uint32_t cp;
        int width;
        std::vector<uint32_t> want;  // codes of columns 0-5
    };
    // Wide glyphs at columns 0-1 and 2-3 before each write.
    const Case cases[] = {
        {"narrow over a right half", 1, 'x', 1, {' ', 'x', 0x4E00, 0x4E00, 0, 0}},
        {"narrow over a left half", 2, 'x', 1, {0x4E00, 0x4E00, 'x', ' ', 0, 0}},
        {"wide across two glyphs", 1, 0xAC00, 2, {' ', 0xAC00, 0xAC00, ' ', 0, 0}},
        {"a plain character byte", 3, 0, 1, {0x4E00, 0x4E00, ' ', 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(6, 10, true);
        at(1, 0);
        screen_put_code_point(0x4E00, 2);
        screen_put_code_point(0x4E00, 2);
        at(1, c.col);
        // A code point of 0 in the table selects the plain character call, whose word holds no
        // code; that is why column 3 is expected to be 0 there.
        if (c.cp == 0)
            screen_put_char('y');
        else
            screen_put_code_point(c.cp, c.width);
        std::vector<uint32_t> got = codes(1);
        got.resize(6);
        EXPECT_EQ(got, c.want);
        // A blanked half is a single cell and shows a space in both planes.
        for (int col = 0; col < 6; ++col)
            if (c.want[col] == ' ') {
                EXPECT_EQ(ext::role_of(word(1, col)), ext::role_single);
                EXPECT_EQ(memconsole::cell(1, col) & 0xFF, ' ');
            }
    }
}

// One free column cannot hold two halves, so the glyph moves on as a whole: column 9 stays without
// a code, the glyph takes columns 0-1 of the next row and the cursor ends at column 2.
TEST_F(ExtCells, AWideGlyphAtTheLastColumnWrapsWhole) {
    at(1, 9);
    screen_put_code_point(0x4E00, 2);
    EXPECT_EQ(screen.cursor_row, 2);
    EXPECT_EQ(screen.cursor_col, 2);
    EXPECT_EQ(ext::code_of(word(1, 9)), 0u);
    // The masks leave the style bits out, as only the code and the role matter here.
    EXPECT_EQ(word(2, 0) & (ext::code_mask | ext::role_mask), 0x4E00 | ext::role_wide_left);
    EXPECT_EQ(word(2, 1) & (ext::code_mask | ext::role_mask), 0x4E00 | ext::role_wide_right);
}

// Row r holds code point 0x100 + r in column 0 (and its 16-bit cell 'a' + r).
void label_rows(int rows) {
    for (int r = 1; r < rows; ++r) {
        screen.cursor_row = r;
        screen.cursor_col = 0;
        screen_put_code_point(0x100 + r, 1);
        // Goes in after the code point, which writes a 16-bit cell of its own. With a label in
        // each plane, a test can tell whether a cell and its word moved together.
        screen.buffer[static_cast<size_t>(r) * screen.cols] = static_cast<uint16_t>('a' + r);
    }
}

// The row leaving the region is lost, the others move by one and rows outside stay. Region 2-4
// scrolled up turns 0x102, 0x103, 0x104 into 0x103, 0x104, blank, with 0x101 and 0x105 untouched
// around it.
TEST_F(ExtCells, ScrollsMoveTheWordsWithTheirCells) {
    struct Case {
        const char* name;
        int top, bottom;
        bool up;
        std::vector<uint32_t> want;  // column 0 of rows 1-5
    };
    const ExtCell blank_code = 0;
    const Case cases[] = {
        {"up, whole screen below the title", 1, 5, true, {0x102, 0x103, 0x104, 0x105, blank_code}},
        {"up, region 2-4", 2, 4, true, {0x101, 0x103, 0x104, blank_code, 0x105}},
        {"down, whole screen", 1, 5, false, {blank_code, 0x101, 0x102, 0x103, 0x104}},
        {"down, region 2-4", 2, 4, false, {0x101, blank_code, 0x102, 0x103, 0x105}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(6, 10, true);
        label_rows(6);
        screen.scroll_top = c.top;
        screen.scroll_bottom = c.bottom;
        screen.styled = true;
        screen.current_style = red_on_blue | ext::bold;
        // The two calls take different first rows: up is given the first row that moves, one below
        // the region's top, while down is given the top row itself.
        if (c.up)
            screen_scroll_up(c.top + 1, c.bottom);
        else
            screen_scroll_down(c.top, c.bottom);
        for (int r = 1; r <= 5; ++r) {
            EXPECT_EQ(ext::code_of(word(r, 0)), c.want[r - 1]) << "row " << r;
            if (c.want[r - 1] != blank_code) {
                // The 16-bit label follows from the code: 0x103 belongs to row 3 and so to 'd'.
                EXPECT_EQ(memconsole::cell(r, 0) & 0xFF, 'a' + static_cast<int>(c.want[r - 1] - 0x100)) << "row " << r;
            }
        }
        // The row brought in is blank in the current background only.
        const int fresh = c.up ? c.bottom : c.top;
        // The foreground and bold in the current style must not reach the blank row; the mask
        // keeps the background bits alone.
        EXPECT_EQ(word(fresh, 3), style_word(red_on_blue & ext::bg_mask) | ext::styled);
    }
}

// Rows of zeros are skipped by a scroll; random writes and scrolls in both
// directions must leave every word where a plain move of all rows puts it.
TEST_F(ExtCells, ManyScrollsKeepEveryWordWhereItBelongs) {
    for (bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "styled" : "plain");
        start(8, 12, true);
        screen.styled = styled;
        // A plain copy of the plane, row after row, that is moved by simple loops. It starts from
        // the words the set-up left, so the title row's words count as well.
        std::vector<ExtCell> model(8 * 12);
        for (int c = 0; c < 12; ++c) model[c] = word(0, c);
        for (int r = 1; r < 8; ++r)
            for (int c = 0; c < 12; ++c) model[r * 12 + c] = word(r, c);
        uint32_t seed = 99;
        // A fixed seed makes each run the same, so a failing round number can be repeated. The
        // result comes from the upper bits, because the low bits of such a generator repeat after
        // a short period; the unsigned arithmetic may wrap.
        auto next = [&](int n) {
            seed = seed * 1103515245 + 12345;
            return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
        };
        for (int round = 0; round < 400; ++round) {
            const int kind = next(5);
            // Of the five kinds, 0 and 1 write one cell, 2 scrolls down, and 3 and 4 scroll up.
            // The column is at most 10 of 0-11, so a write of one cell never ends past the row.
            if (kind <= 1) {
                // A code point or a plain character somewhere.
                const int r = next(8), c = next(11);
                screen.scroll_top = 0;
                screen.scroll_bottom = 7;
                at(r, c);
                screen.current_style = static_cast<uint16_t>(styled ? next(3) : 0);
                if (kind == 0)
                    screen_put_code_point(0x3B1 + static_cast<uint32_t>(next(20)), 1);
                else
                    screen_put_char('a');
                // The model takes over whatever word the write left in its own cell. A write that
                // also changed another cell shows at the comparison after a later scroll, since
                // this round skips it.
                model[r * 12 + c] = word(r, c);
                continue;
            }
            // The top is 0-3 and the bottom 4-7, so a region has at least two rows and may include
            // the title row.
            const int top = next(4), bottom = 4 + next(4);
            screen.scroll_top = top;
            screen.scroll_bottom = bottom;
            // The style has to be in place before the blank word is worked out, because that word
            // carries the current background. The flip then turns the stored form into the one
            // word() reports.
            screen.current_style = static_cast<uint16_t>(styled ? next(2) << ext::bg_shift : 0);
            // The word as the plane holds it, seen as it is.
            const ExtCell blank = screen_ext_blank() ^ vio_ext_flip();
            if (kind == 2) {
                screen_scroll_down(top, bottom);
                // Copies from the bottom upwards; the other way round, the top row would be copied
                // over each row below it in turn.
                for (int r = bottom; r > top; --r)
                    for (int c = 0; c < 12; ++c) model[r * 12 + c] = model[(r - 1) * 12 + c];
                for (int c = 0; c < 12; ++c) model[top * 12 + c] = blank;
            } else {
                screen_scroll_up(top + 1, bottom);
                // Here the rows are copied from the top downwards, so each one is read before it
                // is overwritten.
                for (int r = top; r < bottom; ++r)
                    for (int c = 0; c < 12; ++c) model[r * 12 + c] = model[(r + 1) * 12 + c];
                for (int c = 0; c < 12; ++c) model[bottom * 12 + c] = blank;
            }
            // Compares the whole screen and not only the region, which also catches a scroll that
            // reaches rows outside it.
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 12; ++c)
                    ASSERT_EQ(word(r, c), model[r * 12 + c]) << "round " << round << " at " << r << "," << c;
        }
    }
}

// An index is row times 10 plus column, so the cursor at row 2, column 4 is 24, and the end is the
// first cell kept. The erases up to the cursor stop before its own cell: index 24 must still hold
// its letter.
TEST_F(ExtCells, ErasesFillWithTheBackground) {
    struct Case {
        const char* name;
        void (*erase)(int);
        int mode;
        int first, end;  // erased cell indexes, row 2 column 4 being the cursor
    };
    const Case cases[] = {
        {"line to end", vt_erase_line, 0, 24, 30},
        {"line to cursor", vt_erase_line, 1, 20, 24},
        {"whole line", vt_erase_line, 2, 20, 30},
        {"display to end", vt_erase_display, 0, 24, 60},
        {"display to cursor", vt_erase_display, 1, 0, 24},
        {"whole display", vt_erase_display, 2, 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(6, 10, true);
        for (int r = 1; r < 6; ++r) {
            at(r, 0);
            for (int k = 0; k < 10; ++k) screen_put_code_point(0x3B1 + k, 1);
        }
        screen.styled = true;
        // Reverse is set to show that an erased cell takes the background bits only.
        screen.current_style = red_on_blue | ext::reverse;
        at(2, 4);
        c.erase(c.mode);
        // Starts at row 1, because row 0 was given no letters to compare with.
        for (int i = 10; i < 60; ++i) {
            const ExtCell w = word(i / 10, i % 10);
            if (i >= c.first && i < c.end)
                EXPECT_EQ(w, style_word(red_on_blue & ext::bg_mask) | ext::styled) << "cell " << i;
            else
                EXPECT_EQ(ext::code_of(w), 0x3B1u + static_cast<uint32_t>(i % 10)) << "cell " << i;
        }
    }
}

// An erase that begins or stops inside a glyph is widened to the whole glyph. From column 3, the
// right half of the glyph at 2-3, column 2 goes too; from column 2 the edge falls between glyphs
// and the first one stays whole. Up to column 1 only column 0 lies in the range, and column 1 goes
// with it.
TEST_F(ExtCells, AnEraseThatCutsAWideGlyphTakesItWhole) {
    struct Case {
        const char* name;
        void (*erase)(int);
        int mode, col;               // the cursor's column on row 1
        std::vector<uint32_t> want;  // codes of columns 0-5
    };
    // Wide glyphs at columns 0-1, 2-3 and 4-5 before each erase.
    const Case cases[] = {
        {"to the end from a right half", vt_erase_line, 0, 3, {0x4E00, 0x4E00, 0, 0, 0, 0}},
        {"to the end from a left half", vt_erase_line, 0, 2, {0x4E00, 0x4E00, 0, 0, 0, 0}},
        {"up to a left half", vt_erase_line, 1, 1, {0, 0, 0x4E00, 0x4E00, 0x4E00, 0x4E00}},
        {"display to the end from a right half", vt_erase_display, 0, 1, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(6, 10, true);
        at(1, 0);
        for (int k = 0; k < 3; ++k) screen_put_code_point(0x4E00, 2);
        at(1, c.col);
        c.erase(c.mode);
        std::vector<uint32_t> got = codes(1);
        got.resize(6);
        EXPECT_EQ(got, c.want);
        for (int col = 0; col < 6; ++col) {
            // With the code gone, the role has to go too, or an erased cell would still count as
            // half a glyph.
            if (c.want[col] == 0) {
                EXPECT_EQ(ext::role_of(word(1, col)), ext::role_single) << "column " << col;
            }
        }
    }
}

// Writing the panel clears the words under it, so the labels can only come back from the saved
// copy. The restore gives that copy up, and saved_ext is null again.
TEST_F(ExtCells, SaveAndRestoreBringTheWordsBack) {
    label_rows(6);
    ASSERT_EQ(screen_save(), 1);
    ASSERT_NE(screen.saved_ext, nullptr);
    // A local command writes through the 16-bit calls meanwhile.
    vio_wrt_char_str_att("panel", 5, 1, 0, 0x70);
    EXPECT_EQ(word(1, 0), ExtCell{0});
    ASSERT_EQ(screen_restore(), 1);
    EXPECT_EQ(screen.saved_ext, nullptr);
    for (int r = 1; r < 6; ++r) EXPECT_EQ(ext::code_of(word(r, 0)), 0x100u + r) << "row " << r;
}

// Going from 10 to 30 columns moves the start of row 1 from cell 10 to cell 30, so the words have
// to be copied row by row; one straight copy would put them in the wrong places. Rows 1 to 3 fit
// into the four new rows and keep their labels.
TEST_F(ExtCells, ResizeKeepsTheWordsWhereItKeepsTheCells) {
    label_rows(6);
    at(3, 2);
    screen_put_code_point(0x4E00, 2);
    memconsole::set_size(4, 30);
    DisplayOptions asked;
    EXPECT_EQ(display_resize(asked), 1);
    // The pointer has to follow the console to its plane for the new size, or later writes would
    // go to the old one.
    ASSERT_EQ(screen.ext, vio_get_ext());
    EXPECT_EQ(screen.cols, 30);
    for (int r = 1; r < 4; ++r) EXPECT_EQ(ext::code_of(word(r, 0)), 0x100u + r) << "row " << r;
    EXPECT_EQ(ext::code_of(word(3, 2)), 0x4E00u);
    EXPECT_EQ(ext::role_of(word(3, 3)), ext::role_wide_right);
    // The new columns are fresh: the 16-bit cells alone.
    EXPECT_EQ(word(1, 20), ExtCell{0});
    // Written through the screen after the move, the words land in the new plane.
    at(2, 25);
    screen_put_code_point(0x3042, 2);
    EXPECT_EQ(ext::code_of(word(2, 25)), 0x3042u);
}

// A 16-bit write has to clear the word beside the cell, or the old code point would still stand
// for the new character.
TEST_F(ExtCells, SixteenBitWritesAndTheConsoleWriterClearWords) {
    label_rows(6);
    vio_wrt_n_cell(0x0720, 2, 1, 0);
    EXPECT_EQ(word(1, 0), ExtCell{0});
    uint16_t cells[2] = {0x0741, 0x0742};
    vio_wrt_cell_str(cells, sizeof cells, 2, 0);
    EXPECT_EQ(word(2, 0), ExtCell{0});
    // The console writer scrolls the whole buffer, words too.
    vio_set_cur_pos(5, 0);
    // The cursor is on the last row, so the line end scrolls everything up by one: the label 0x103
    // goes from row 3 to row 2, and 0x105 from row 5 to row 4.
    console_print("\n");
    EXPECT_EQ(ext::code_of(word(2, 0)), 0x103u);
    EXPECT_EQ(ext::code_of(word(4, 0)), 0x105u);
    EXPECT_EQ(word(5, 0), ExtCell{0});
    console_print("z");
    EXPECT_EQ(word(5, 0), ExtCell{0});
    // vio_scroll_up over a rectangle moves only inside it.
    vio_scroll_up(2, 0, 4, 0, 1, 0x0720);
    // Of rows 2-4, only column 0 moves up by one: 0x104 and 0x105 go to rows 2 and 3, and row 4 is
    // filled with the blank.
    EXPECT_EQ(ext::code_of(word(2, 0)), 0x104u);
    EXPECT_EQ(ext::code_of(word(3, 0)), 0x105u);
    EXPECT_EQ(word(4, 0), ExtCell{0});
}

TEST_F(ExtCells, ReadAndWriteCellStringsCarryWords) {
    label_rows(6);
    uint16_t cells[3];
    ExtCell words[3];
    // Goes in as the room in the cell array and comes back as the bytes read, 6 for three cells.
    // It counts the 16-bit cells only; the words follow, one for each cell.
    size_t bytes = sizeof cells;
    vio_read_cell_str_ext(cells, words, &bytes, 1, 0);
    ASSERT_EQ(bytes, sizeof cells);
    EXPECT_EQ(ext::code_of(words[0]), 0x101u);
    vio_wrt_cell_str_ext(cells, words, sizeof cells, 4, 5);
    EXPECT_EQ(ext::code_of(word(4, 5)), 0x101u);
    EXPECT_EQ(memconsole::cell(4, 5) & 0xFF, 'b');
    // Without a plane the words read as 0 and writes ignore them.
    console_use_ext(false);
    // Set afresh because the call before wrote its result into it.
    bytes = sizeof cells;
    vio_read_cell_str_ext(cells, words, &bytes, 1, 0);
    // The first read left 0x101 here, so a 0 shows that the call clears the words itself when
    // there is no plane.
    EXPECT_EQ(words[0], ExtCell{0});
    vio_wrt_cell_str_ext(cells, words, sizeof cells, 4, 5);
    EXPECT_EQ(vio_get_ext(), nullptr);
}

// The three characters of the title start at (10 - 3) / 2 = 3, so column 4 is the T and column 0 a
// blank beside it. Neither has the styled flag, while the cleared rows below have it even with a
// style of 0.
TEST_F(ExtCells, SetUpClearsInTheStyleAndKeepsTheTitleRowPlain) {
    screen.styled = true;
    screen.current_style = 0;
    static char title[] = " T ";
    display_setup(DisplayOptions{}, title);
    EXPECT_EQ(word(0, 0), ExtCell{0});
    EXPECT_EQ(word(0, 4), ExtCell{0});
    EXPECT_EQ(word(3, 3), ext::styled);
}

// A code in the word wins over the 16-bit character, and a right half adds nothing, as its left
// half already gave the glyph. Blanks at the end of the row are dropped. A word with only a mark
// takes its letter from the 16-bit cell, 'e', and puts the mark after it.
TEST_F(ExtCells, LoggedRowsAreTheirCodePoints) {
    struct Case {
        const char* name;
        std::vector<uint16_t> cells;
        std::vector<ExtCell> words;
        std::string want;
    };
    const ExtCell left = ext::role_wide_left, right = ext::role_wide_right;
    // In the last case the second byte's cell has a code point of its own, so 0x82 is left without
    // its partner and becomes a question mark before the A.
    const Case cases[] = {
        {"code points", {'?', '?', '?', ' '}, {0x3B1, 0x4E00 | left, 0x4E00 | right, 0}, "\u03b1\u4e00"},
        {"a mark after its cell", {'e', 'x'}, {ExtCell{0x301} << ext::mark_shift, 0}, "e\u0301x"},
        {"Shift-JIS pair between code points", {'a', 0x82, 0xA0, '?'}, {0, 0, 0, 0x0416}, "a\u3042\u0416"},
        {"a pair broken by a code point", {0x82, 0xA0}, {0, 0x41}, "?A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session_log_row_text(c.cells.data(), static_cast<int>(c.cells.size()), c.words.data()), c.want);
    }
}

}  // namespace

// Runs and erases of every length at every column write exactly their cells
// and words, on a row that holds words and on a row of zeros.
TEST_F(ExtCells, RunsAndErasesOfEveryLengthTouchOnlyTheirCells) {
    // Goes through each start column with each length that still fits, including 0, so off-by-one
    // errors at either end of a run or an erase would show.
    constexpr int cols = 11;
    const std::string text = "abcdefghijk";
    for (bool row_holds_words : {false, true})
        for (int col = 0; col < cols; ++col)
            for (int n = 0; col + n <= cols; ++n)
                for (bool erase : {false, true}) {
                    SCOPED_TRACE(std::string(erase ? "erase" : "run") + (row_holds_words ? " over words" : " over zeros") +
                                 " at " + std::to_string(col) + " of " + std::to_string(n));
                    // Three rows are enough: the row under test is in the middle, with a neighbour
                    // above and one below.
                    start(3, cols, true);
                    screen.styled = true;
                    screen.current_style = 0;
                    at(1, 0);
                    if (row_holds_words)
                        for (int k = 0; k < cols; ++k) screen_put_code_point(0x3B1 + k, 1);
                    else
                        screen_put_ascii_run(reinterpret_cast<const unsigned char*>(text.data()), cols);
                    // Both are taken before the write. The neighbours' words are stored in pairs,
                    // so column c of row 0 is at 2 * c and of row 2 at 2 * c + 1.
                    std::vector<ExtCell> before, around;
                    for (int c = 0; c < cols; ++c) {
                        before.push_back(word(1, c));
                        around.push_back(word(0, c));
                        around.push_back(word(2, c));
                    }
                    const std::string cells_before = memconsole::row_text(1);
                    // Erasing in style 0 has to leave words with the styled flag alone; a run has
                    // to leave the red on blue style with that flag and no code.
                    screen.current_style = erase ? 0 : red_on_blue;
                    at(1, col);
                    if (erase)
                        screen_fill_blank(cols + col, n);
                    else
                        EXPECT_EQ(screen_put_ascii_run(reinterpret_cast<const unsigned char*>("ZYXWVUTSRQP"), n), n);
                    screen_flush();
                    const ExtCell written = erase ? ext::styled : style_word(red_on_blue) | ext::styled;
                    const std::string cells = memconsole::row_text(1);
                    for (int c = 0; c < cols; ++c) {
                        const bool inside = c >= col && c < col + n;
                        EXPECT_EQ(word(1, c), inside ? written : before[c]) << "column " << c;
                        // The run starts with Z wherever it is put, so its letters are counted
                        // from the start column: at column 3, column 5 shows the X.
                        EXPECT_EQ(cells[c], inside ? (erase ? ' ' : "ZYXWVUTSRQP"[c - col]) : cells_before[c])
                            << "column " << c;
                    }
                    for (int c = 0; c < cols; ++c) {
                        EXPECT_EQ(word(0, c), around[2 * c]);
                        EXPECT_EQ(word(2, c), around[2 * c + 1]);
                    }
                }
}
