/*
 * Drives display_setup against an in-memory console and compares the global colour table, the
 * screen state and the console's cells with expected values. Argument lists go through
 * options_read first, so option parsing and set-up are checked as one path. The environment,
 * colour_table, the screen state and the console outlive a single call, so the fixture puts them
 * back to a known start, and the tests that loop over a table of cases call SetUp again for each
 * case. Tests about repeated set-up leave that out on purpose, because what survives from the
 * first run is what they check.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/options.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

using Colours = std::array<uint8_t, 8>;
// Later tests rely on these bytes: entry 0 makes a blank cell 0xF520 (attribute in the high byte,
// space in the low one), and title cells carry 0x9E.
constexpr Colours built_in = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};
constexpr Colours fmr = {0x07, 0x0A, 0x03, 0x03, 0x05, 0x0C, 0x87, 0x70};
constexpr Colours ps55 = {0x00, 0x40, 0x40, 0x08, 0xA0, 0x40, 0x80, 0x04};

// Copies the global table into a value, so that one comparison covers all eight entries and a
// failure prints them together.
Colours table() {
    Colours c;
    std::memcpy(c.data(), colour_table, 8);
    return c;
}


class DisplaySetup : public ::testing::Test {
protected:
    void SetUp() override {
        // Values inherited from the shell that started the tests would otherwise change the
        // expected colours.
        unsetenv("MACHINE");
        unsetenv("DORVIKCL");
        // A colour string writes only the entries it has digit pairs for, so entries changed by
        // one case could otherwise show in the next.
        std::memcpy(colour_table, built_in.data(), 8);
        // A successful set-up points screen.buffer at the console's cells, so the state lets go of
        // them before the console is replaced.
        screen_state_reset();
        console_use_memory(25, 80);
    }
    void TearDown() override {
        unsetenv("MACHINE");
        unsetenv("DORVIKCL");
        screen_state_reset();
    }
    // Returns display_setup's result: 1 when a screen was set up, 0 when the size was refused.
    // Nothing is reset here, so two calls in one test act on the same screen.
    static int run(const std::vector<std::string>& options, const char* title = "") {
        Argv a(options);
        return display_setup(options_read(a.argc(), a.argv()).display, title);
    }
};

struct ColourCase {
    const char* name;
    const char* machine;   // nullptr: unset
    const char* dorvikcl;  // nullptr: unset
    std::vector<std::string> options;
    Colours want;
};

// The sources are applied one over the other: the MACHINE profile, then DORVIKCL, then each
// -colors from left to right. Each colour string overwrites from entry 0 as far as its digit pairs
// go. With fmr and "1E70", entries 0 and 1 become 1E and 70 and the other six stay fmr's.
TEST_F(DisplaySetup, ColourTableComesFromProfileVariableAndOptionsInOrder) {
    const ColourCase cases[] = {
        {"nothing set", nullptr, nullptr, {}, built_in},
        {"MACHINE in lower case", "fmr", nullptr, {}, fmr},
        {"MACHINE PS55", "PS55", nullptr, {}, ps55},
        {"unknown MACHINE takes the default row", "VGA", nullptr, {}, built_in},
        {"DORVIKCL over the profile", "fmr", "1E70", {}, {0x1E, 0x70, 0x03, 0x03, 0x05, 0x0C, 0x87, 0x70}},
        {"-colors stops at a non-digit", nullptr, nullptr, {"-colors", "07G1"},
         {0x07, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E}},
        {"-colors twice: the later wins where it writes", nullptr, nullptr, {"-colors", "0102", "-COLORS", "03"},
         {0x03, 0x02, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E}},
        {"-colors after DORVIKCL", nullptr, "1111", {"-colors", "22"},
         {0x22, 0x11, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E}},
        {"-colors in the last position is ignored", nullptr, nullptr, {"-colors"}, built_in},
        {"an odd digit at the end is not used", nullptr, "aBc", {}, {0xAB, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E}},
        {"characters after the sixteenth are ignored", nullptr, "0001020304050607FF", {},
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp once per test, so each case has to ask for its own clean start.
        SetUp();
        if (c.machine != nullptr) setenv("MACHINE", c.machine, 1);
        if (c.dorvikcl != nullptr) setenv("DORVIKCL", c.dorvikcl, 1);
        ASSERT_EQ(run(c.options), 1);
        EXPECT_EQ(table(), c.want);
        EXPECT_EQ(screen.current_attribute, c.want[0]);
    }
}

// Two hex digits make one entry, so "1E" and "1E7" both set entry 0 to 0x1E and nothing more,
// while the shorter texts leave 0xF5 in place.
TEST_F(DisplaySetup, ParseColourStringNeverReadsPastTheText) {
    // Exactly sized copies: a read past the terminator shows under the
    // address sanitizer.
    for (const char* text : {"", "1", "1E", "1E7", "G"}) {
        SCOPED_TRACE(text);
        std::memcpy(colour_table, built_in.data(), 8);
        size_t n = std::strlen(text) + 1;
        std::unique_ptr<char[]> copy(new char[n]);
        std::memcpy(copy.get(), text, n);
        parse_colour_string(copy.get());
        EXPECT_EQ(colour_table[0], std::strlen(text) >= 2 ? 0x1E : 0xF5);
        EXPECT_EQ(colour_table[1], 0xF9);
    }
    parse_colour_string(nullptr);
}

// In a refused case the wanted size is 24 x 80, which is what the screen state holds after its
// reset and not a size read from the console.
struct SizeCase {
    const char* name;
    int console_rows, console_cols;
    int limit_rows, limit_cols;  // 0: the memory console's default
    std::vector<std::string> options;
    int want_result, want_rows, want_cols;
};

TEST_F(DisplaySetup, SizeIsTakenRefusedOrFallsBackToTheConsoles) {
    // The large numbers aim at narrowing. 4294967376 is 2^32 + 80, which cut to 32 bits would pass
    // as 80 columns; 70000 does not fit in 16 bits even though the console's limit would allow it.
    // In "-line -cols 30" the word -cols is no number, so the rows stay 25, yet it is still
    // matched as an option and sets 30 columns.
    const SizeCase cases[] = {
        {"no options: the console's size", 25, 80, 0, 0, {}, 1, 25, 80},
        {"-line 50 accepted", 25, 80, 0, 0, {"-line", "50"}, 1, 50, 80},
        {"-line 50 refused on 25 rows", 25, 80, 25, 80, {"-line", "50"}, 0, 24, 80},
        {"-line 20 refused falls back to 25", 25, 80, 10, 80, {"-line", "20"}, 1, 25, 80},
        {"-line with a non-numeric value", 25, 80, 0, 0, {"-LINE", "many"}, 1, 25, 80},
        {"-line 0", 25, 80, 0, 0, {"-line", "0"}, 1, 25, 80},
        {"-cols 132 with leading digits", 25, 80, 0, 0, {"-cols", "132x"}, 1, 25, 132},
        {"-line in the last position is ignored", 25, 80, 0, 0, {"-line"}, 1, 25, 80},
        {"-line above a 16-bit field", 25, 80, 70000, 80, {"-line", "70000"}, 0, 24, 80},
        {"-line saturates instead of wrapping", 25, 80, 0, 0, {"-line", "99999999999999999999999"}, 0, 24, 80},
        {"-cols wrapping to a small number would be wrong", 25, 80, 0, 0, {"-cols", "4294967376"}, 0, 24, 80},
        {"a value is compared with the options after it", 25, 80, 0, 0, {"-line", "-cols", "30"}, 1, 25, 30},
        {"a console of one row is refused", 1, 80, 0, 0, {}, 0, 24, 80},
        {"a console of 0 x 0 is refused", 0, 0, 0, 0, {}, 0, 24, 80},
        {"a request below 2 x 2 falls back to the console", 25, 80, 0, 0, {"-line", "1"}, 1, 25, 80},
        {"the smallest screen", 2, 2, 0, 0, {}, 1, 2, 2},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Replaces the 25 x 80 console SetUp made; the limit on modes is set afterwards, on the
        // new console.
        console_use_memory(c.console_rows, c.console_cols);
        if (c.limit_rows != 0) memconsole::refuse_modes_above(c.limit_rows, c.limit_cols);
        EXPECT_EQ(run(c.options), c.want_result);
        EXPECT_EQ(screen.rows, c.want_rows);
        EXPECT_EQ(screen.cols, c.want_cols);
        if (c.want_result == 1) {
            VioMode m;
            vio_get_mode(&m);
            EXPECT_EQ(m.rows, c.want_rows);
            EXPECT_EQ(m.cols, c.want_cols);
            // The length counts bytes, two for each cell: 25 x 80 gives 4000.
            EXPECT_EQ(screen.buffer_length, c.want_rows * c.want_cols * 2);
        } else {
            EXPECT_EQ(screen.buffer, nullptr);  // the state keeps its buffer (none)
        }
    }
}

// The size has to be settled before anything is cleared, or the text on row 3 would be lost
// although the set-up failed.
TEST_F(DisplaySetup, ARefusedSizeLeavesTheConsoleAlone) {
    vio_wrt_char_str_att("keep", 4, 3, 0, 0x07);
    memconsole::refuse_modes_above(25, 80);
    ASSERT_EQ(run({"-line", "50"}), 0);
    EXPECT_EQ(memconsole::row_text(3).substr(0, 4), "keep");
}

// The second run has no reset before it: an absent option leaves the flag as it was, so a later
// set-up does not switch it off.
TEST_F(DisplaySetup, SmoothIsOnlySet) {
    ASSERT_EQ(run({"-Smooth"}), 1);
    EXPECT_EQ(screen.smooth, 1);
    ASSERT_EQ(run({}), 1);
    EXPECT_EQ(screen.smooth, 1);
}

struct TitleCase {
    int cols;
    size_t length;
    int want_start;
};

// The start column is half the free space, rounded down: (80 - 55) / 2 is 12, which leaves 13
// blanks on the right. A title as wide as the row or wider starts at column 0 and loses its end.
TEST_F(DisplaySetup, TitleIsCentredInSlotSevenAndClippedToTheRow) {
    const TitleCase cases[] = {{80, 56, 12}, {132, 56, 38}, {80, 55, 12}, {80, 80, 0}, {80, 81, 0}, {40, 200, 0}};
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " on " << c.cols);
        SetUp();
        console_use_memory(25, c.cols);
        std::string title(c.length, 'T');
        ASSERT_EQ(run({}, title.c_str()), 1);
        size_t shown = std::min<size_t>(c.length, c.cols);
        std::string row0 = memconsole::row_text(0);
        EXPECT_EQ(row0, std::string(c.want_start, ' ') + std::string(shown, 'T') +
                            std::string(c.cols - c.want_start - shown, ' '));
        EXPECT_EQ(memconsole::cell(0, c.want_start), 0x9E00 | 'T');
        // The cells beside the title keep the blank attribute; only the title's own cells take
        // 0x9E.
        if (c.want_start > 0) {
            EXPECT_EQ(memconsole::cell(0, 0), 0xF520);
        }
        EXPECT_EQ(memconsole::row_text(1), std::string(c.cols, ' '));  // nothing spills over
        EXPECT_EQ(screen.title, title.c_str());
    }
}

TEST_F(DisplaySetup, LeavesAClearedConsoleTheCursorBelowTheTitleAndAnEmptySpan) {
    vio_wrt_char_str_att("old text", 8, 10, 5, 0x07);
    // Values a fresh state would not have, so the checks below show that the set-up itself writes
    // these fields.
    screen.cursor_row = 7;
    screen.scroll_top = 4;
    ASSERT_EQ(run({}, " T "), 1);
    EXPECT_EQ(memconsole::cell(10, 5), 0xF520);
    EXPECT_EQ(memconsole::cell(24, 79), 0xF520);
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(screen.cursor_col, 0);
    int r = -1, c = -1;
    vio_get_cur_pos(&r, &c);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(screen.scroll_top, 0);
    EXPECT_EQ(screen.scroll_bottom, 24);
    EXPECT_EQ(screen.blank_cell, 0xF520);
    size_t length = 0;
    EXPECT_EQ(screen.buffer, vio_get_buf(&length));
    EXPECT_EQ(screen.buffer_length, int(length));
    // An empty span has its start at the end of the buffer and its end at 0, here 4000 and 0.
    EXPECT_EQ(screen.dirty_start, screen.buffer_length);
    EXPECT_EQ(screen.dirty_end, 0);
}

// A saved position outside the new size moves to the last row and column, 24 to 19 and 79 to 59 on
// 20 x 60. One that fits, such as (5, 7), is left alone.
TEST_F(DisplaySetup, ASmallerScreenPullsTheSavedCursorInside) {
    ASSERT_EQ(run({}), 1);
    screen.saved_cursor_row = 24;
    screen.saved_cursor_col = 79;
    memconsole::set_size(20, 60);  // the window shrank; a reset adopts it
    ASSERT_EQ(run({}), 1);
    ASSERT_EQ(screen.rows, 20);
    EXPECT_EQ(screen.saved_cursor_row, 19);
    EXPECT_EQ(screen.saved_cursor_col, 59);
    screen.saved_cursor_row = 5;
    screen.saved_cursor_col = 7;
    ASSERT_EQ(run({}), 1);
    EXPECT_EQ(screen.saved_cursor_row, 5);
    EXPECT_EQ(screen.saved_cursor_col, 7);
}

TEST_F(DisplaySetup, RedrawTitleReadsTheVariablesAgainButNotTheOptions) {
    static const char title[] = " redraw ";
    ASSERT_EQ(run({"-colors", "0102", "-line", "30"}, title), 1);
    ASSERT_EQ(screen.rows, 30);
    setenv("DORVIKCL", "33", 1);
    // Fills the whole screen with 'A', so that a row reading as blanks afterwards proves the
    // redraw cleared it.
    vio_wrt_n_cell(0x0741, 30 * 80, 0, 0);
    screen.cursor_row = 20;
    display_redraw_title();
    EXPECT_EQ(colour_table[0], 0x33);
    EXPECT_EQ(colour_table[1], 0x02);  // from -colors, kept
    EXPECT_EQ(screen.rows, 30);        // the console's current size
    // Eight characters on 80 columns start at (80 - 8) / 2 = 36.
    EXPECT_EQ(memconsole::row_text(0).substr(36, 8), title);
    EXPECT_EQ(memconsole::row_text(5), std::string(80, ' '));
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(screen.title, title);
}

}  // namespace
