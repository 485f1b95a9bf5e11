// Screen effects of the VT100 controls and sequences on a small screen with
// known contents: clamps, erasing, regions, insert/delete, save/restore,
// attributes and the status answers sent to the host.
#include <climits>

#include "platform/console.h"
#include "tests/unit/emu_fixture.h"

namespace {

// Feeds control characters and escape sequences through sjis_receive and compares the resulting
// cells, cursor, scroll region, attribute and host answers with expected values. Most tables
// describe one case per row and go through ActionCases::run, which rebuilds a 6 by 10 screen for
// each case. The other tests set the shared screen fields themselves, so state carries over from
// one feed to the next within a test unless start is called again. Fields count rows and columns
// from zero, while the parameters in the sequences count from one.
const std::string ESC = "\x1b";

// Ten characters fill a row of the 6 by 10 screen exactly, so a row expected as A is untouched.
// Expected rows leave out trailing blanks: a blank row is "" and a row erased from column 4 on is
// "cccc".
std::string line(char c) { return std::string(10, c); }
const std::string A = line('a'), B = line('b'), C = line('c'), D = line('d'), E = line('e'), F = line('f');

class ActionTest : public EmulationTest {
protected:
    void SetUp() override {
        EmulationTest::SetUp();
        fill_letters();
    }

    // Writes the fields directly and clamps nothing, so a case can start in states such as a
    // cursor outside the region, or column 10 of a ten column screen, which means a full line
    // whose wrap is still pending.
    void place(int row, int col, int top, int bottom) {
        screen.cursor_row = row;
        screen.cursor_col = col;
        screen.scroll_top = top;
        screen.scroll_bottom = bottom;
    }
};

// Region bounds are zero based and inclusive: top 1 and bottom 3 cover the rows B, C and D. The
// last three fields hold what is expected after the bytes.
struct Case {
    const char* name;
    int row, col, top, bottom;  // cursor and region before
    std::string bytes;
    std::vector<std::string> rows;
    int cursor_row, cursor_col;
};

class ActionCases : public ActionTest {
public:
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Rebuilding the screen keeps a row scrolled or erased by one case from reaching the
            // next. place comes last so that the case's own cursor and region are in force when
            // the bytes arrive.
            start(6, 10);
            fill_letters();
            place(c.row, c.col, c.top, c.bottom);
            feed(sjis_receive, c.bytes);
            EXPECT_EQ(all_rows(), c.rows);
            EXPECT_EQ(screen.cursor_row, c.cursor_row);
            EXPECT_EQ(screen.cursor_col, c.cursor_col);
            // Whatever the bytes were, the region must stay ordered and on the screen: 0 <= top <=
            // bottom < rows.
            EXPECT_GE(screen.scroll_top, 0);
            EXPECT_LE(screen.scroll_top, screen.scroll_bottom);
            EXPECT_LT(screen.scroll_bottom, screen.rows);
        }
    }
};

// A line feed on the region's bottom scrolls only the region: with rows 1 to 3, B is lost, C and D
// move up, row 3 goes blank, and A, E and F stay. From outside the region, LF below it or RI above
// it also scrolls it and brings the cursor to the edge concerned.
TEST_F(ActionCases, SingleCharactersAndIndex) {
    run({
        {"BS at column 0 stays", 2, 0, 0, 5, "\b", {A, B, C, D, E, F}, 2, 0},
        {"BS moves left", 2, 3, 0, 5, "\b", {A, B, C, D, E, F}, 2, 2},
        {"CR", 2, 7, 0, 5, "\r", {A, B, C, D, E, F}, 2, 0},
        {"HT to next stop", 2, 1, 0, 5, "\t", {A, B, C, D, E, F}, 2, 8},
        {"HT last column is a stop", 2, 8, 0, 5, "\t", {A, B, C, D, E, F}, 2, 9},
        {"HT at last column stays", 2, 9, 0, 5, "\t", {A, B, C, D, E, F}, 2, 9},
        {"HT with a full line stays", 2, 10, 0, 5, "\t", {A, B, C, D, E, F}, 2, 10},
        {"LF in region", 1, 4, 1, 3, "\n", {A, B, C, D, E, F}, 2, 4},
        {"LF on region bottom scrolls it", 3, 4, 1, 3, "\n", {A, C, D, "", E, F}, 3, 4},
        {"LF below region scrolls it, cursor to its bottom", 5, 2, 1, 3, "\n", {A, C, D, "", E, F}, 3, 2},
        {"RI on region top scrolls down", 1, 0, 1, 3, ESC + "M", {A, "", B, C, E, F}, 1, 0},
        {"RI above region scrolls it", 0, 0, 2, 4, ESC + "M", {A, B, "", C, D, F}, 2, 0},
        {"NEL keeps the column", 5, 6, 0, 5, ESC + "E", {B, C, D, E, F, ""}, 5, 6},
    });
}

// Vertical moves clamp to the region even when they start outside it: up one from row 0 with the
// region at 2 to 4 ends on row 2. CUP clamps to the screen instead, so 50;200 gives row 5, column
// 9. A missing or zero count moves by one, and counts too large for 32 bits must saturate rather
// than wrap round to a small or negative move.
TEST_F(ActionCases, CursorMovesClamp) {
    run({
        {"CUU stops at region top", 4, 3, 1, 4, ESC + "[99A", {A, B, C, D, E, F}, 1, 3},
        {"CUD stops at region bottom", 2, 3, 1, 4, ESC + "[99B", {A, B, C, D, E, F}, 4, 3},
        {"CUF stops at last column", 2, 3, 0, 5, ESC + "[99C", {A, B, C, D, E, F}, 2, 9},
        {"CUB stops at column 0", 2, 3, 0, 5, ESC + "[99D", {A, B, C, D, E, F}, 2, 0},
        {"CUU 0 is one", 3, 3, 0, 5, ESC + "[0A", {A, B, C, D, E, F}, 2, 3},
        {"CUU empty is one", 3, 3, 0, 5, ESC + "[A", {A, B, C, D, E, F}, 2, 3},
        {"CUU 1", 3, 3, 0, 5, ESC + "[1A", {A, B, C, D, E, F}, 2, 3},
        {"CUU above region goes down to it", 0, 3, 2, 4, ESC + "[A", {A, B, C, D, E, F}, 2, 3},
        {"CUD below region goes up to it", 5, 3, 1, 3, ESC + "[B", {A, B, C, D, E, F}, 3, 3},
        {"CUP clamps to the screen", 2, 3, 1, 3, ESC + "[50;200H", {A, B, C, D, E, F}, 5, 9},
        {"CUP ignores the region", 2, 3, 2, 3, ESC + "[1;1f", {A, B, C, D, E, F}, 0, 0},
        {"saturated CUU", 4, 3, 0, 5, ESC + "[99999999999A", {A, B, C, D, E, F}, 0, 3},
        {"saturated CUD", 1, 3, 0, 5, ESC + "[99999999999B", {A, B, C, D, E, F}, 5, 3},
        {"saturated CUF", 1, 3, 0, 5, ESC + "[99999999999C", {A, B, C, D, E, F}, 1, 9},
        {"saturated CUB", 1, 3, 0, 5, ESC + "[99999999999D", {A, B, C, D, E, F}, 1, 0},
        {"CUF from a full line", 1, 10, 0, 5, ESC + "[C", {A, B, C, D, E, F}, 1, 9},
    });
}

// EL 1 and ED 1 stop before the cursor cell: at column 4 they blank columns 0 to 3 and leave six
// letters. With a full line the cursor is at column 10, so EL 1 blanks all ten cells and EL 0 has
// none left to blank. ED ignores the scroll region: with the region at 1 to 3, ED 0 from row 2
// also clears rows 4 and 5.
TEST_F(ActionCases, Erase) {
    run({
        {"EL 0", 2, 4, 0, 5, ESC + "[K", {A, B, "cccc", D, E, F}, 2, 4},
        {"EL 1 keeps the cursor cell", 2, 4, 0, 5, ESC + "[1K", {A, B, "    cccccc", D, E, F}, 2, 4},
        {"EL 2", 2, 4, 0, 5, ESC + "[2K", {A, B, "", D, E, F}, 2, 4},
        {"EL 9 is the whole line", 2, 4, 0, 5, ESC + "[9K", {A, B, "", D, E, F}, 2, 4},
        {"EL 0 on a full line", 2, 10, 0, 5, ESC + "[K", {A, B, C, D, E, F}, 2, 10},
        {"EL 1 on a full line", 2, 10, 0, 5, ESC + "[1K", {A, B, "", D, E, F}, 2, 10},
        {"ED 0", 2, 4, 1, 3, ESC + "[J", {A, B, "cccc", "", "", ""}, 2, 4},
        {"ED 1", 2, 4, 1, 3, ESC + "[1J", {"", "", "    cccccc", D, E, F}, 2, 4},
        {"ED 1 at the corner erases nothing", 0, 0, 0, 5, ESC + "[1J", {A, B, C, D, E, F}, 0, 0},
        {"ED 2 keeps the cursor", 2, 4, 0, 5, ESC + "[2J", {"", "", "", "", "", ""}, 2, 4},
        {"ED 0 on a full line", 2, 10, 0, 5, ESC + "[0J", {A, B, C, "", "", ""}, 2, 10},
        {"ED 0 on the last cell", 5, 9, 0, 5, ESC + "[J", {A, B, C, D, E, "fffffffff"}, 5, 9},
        {"ED 1 on a full last line", 5, 10, 0, 5, ESC + "[1J", {"", "", "", "", "", ""}, 5, 10},
    });
}

// Counts are limited to the rows from the cursor to the region's bottom. With the region at 1 to 4
// and the cursor on row 2, IL 2 moves C to row 4 and drops D and E, while IL 3 or more blanks rows
// 2 to 4. Above the region, both operations work from the region's top and leave the cursor alone.
// Below it, IL blanks the cursor's row but DL blanks the region's bottom row.
TEST_F(ActionCases, RegionAndInsertDelete) {
    run({
        {"DECSTBM leaves the cursor", 4, 7, 0, 5, ESC + "[2;4r", {A, B, C, D, E, F}, 4, 7},
        {"IL in region", 2, 5, 1, 4, ESC + "[2L", {A, B, "", "", C, F}, 2, 5},
        {"IL 3 two rows above bottom", 2, 0, 1, 4, ESC + "[3L", {A, B, "", "", "", F}, 2, 0},
        {"IL on region bottom", 4, 0, 1, 4, ESC + "[L", {A, B, C, D, "", F}, 4, 0},
        {"IL below region blanks cursor row", 5, 0, 1, 3, ESC + "[L", {A, B, C, D, E, ""}, 5, 0},
        {"IL above region opens its top", 0, 0, 2, 4, ESC + "[L", {A, B, "", C, D, F}, 0, 0},
        {"DL in region", 2, 5, 1, 4, ESC + "[M", {A, B, D, E, "", F}, 2, 5},
        {"DL on region bottom", 4, 0, 1, 4, ESC + "[M", {A, B, C, D, "", F}, 4, 0},
        {"DL below region blanks region bottom", 5, 0, 1, 3, ESC + "[M", {A, B, C, "", E, F}, 5, 0},
        {"DL above region loses its top", 0, 0, 2, 4, ESC + "[M", {A, B, D, E, "", F}, 0, 0},
        {"huge IL", 1, 0, 0, 5, ESC + "[2147483647L", {A, "", "", "", "", ""}, 1, 0},
        {"huge DL", 1, 0, 0, 5, ESC + "[99999999999M", {A, "", "", "", "", ""}, 1, 0},
        {"huge IL in region", 2, 0, 1, 4, ESC + "[2147483647L", {A, B, "", "", "", F}, 2, 0},
        {"huge DL above region", 0, 0, 2, 4, ESC + "[2147483647M", {A, B, "", "", "", F}, 0, 0},
        {"IL count exactly the rows left", 2, 0, 1, 4, ESC + "[3L", {A, B, "", "", "", F}, 2, 0},
        {"DL one short of the rows left", 2, 0, 1, 4, ESC + "[2M", {A, B, E, "", "", F}, 2, 0},
    });
}

// A missing or zero top means the first row and a missing bottom the last. Reversed bounds are
// swapped, so 5;2 gives rows 1 to 4. Bounds past the screen clamp to row 5, and a region of one
// row is accepted.
TEST_F(ActionTest, SetRegion) {
    struct Case {
        std::string bytes;
        int top, bottom;
    };
    const Case cases[] = {
        {ESC + "[r", 0, 5},        {ESC + "[5;2r", 1, 4},  {ESC + "[3r", 2, 5},
        {ESC + "[0;0r", 0, 5},     {ESC + "[4;4r", 3, 3},  {ESC + "[9;99r", 5, 5},
        {ESC + "[0;3r", 0, 2},     {ESC + "[99999999999;99999999999r", 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        // No case expects the region 1 to 2, so a sequence that was ignored would fail.
        place(2, 3, 1, 2);
        feed(sjis_receive, c.bytes);
        EXPECT_EQ(screen.scroll_top, c.top);
        EXPECT_EQ(screen.scroll_bottom, c.bottom);
        EXPECT_EQ(screen.cursor_row, 2);
        EXPECT_EQ(screen.cursor_col, 3);
    }
}

TEST_F(ActionTest, AttributesReplaceEachOther) {
    // Gives the eight entries distinct values, 0x07, 0x17 up to 0x77, so the attribute tells which
    // entry was used. This must come before the cases, whose initialisers copy values from the
    // table.
    for (int i = 0; i < 8; ++i) colour_table[i] = static_cast<uint8_t>(0x10 * i + 0x07);
    struct Case {
        std::string bytes;
        uint8_t attribute;
    };
    // The last parameter wins: 1;4 gives entry 4, 0x47, with nothing left of entry 1. Numbers past
    // the table become the attribute byte itself, so 31 gives 0x1F and 256 keeps only its low
    // byte, 0x00. The saturated number gives 0xFF.
    const Case cases[] = {
        {ESC + "[m", colour_table[0]},    {ESC + "[0m", colour_table[0]},
        {ESC + "[1;0m", colour_table[0]}, {ESC + "[0;1m", colour_table[1]},
        {ESC + "[1;4m", colour_table[4]}, {ESC + "[7m", colour_table[7]},
        {ESC + "[64m", 0x40},             {ESC + "[31m", 0x1F},
        {ESC + "[8m", 0x08},              {ESC + "[256m", 0x00},
        {ESC + "[99999999999m", 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        // 0x55 is not among the expected values, so a sequence without effect is noticed.
        set_attribute(0x55);
        feed(sjis_receive, c.bytes + "x");
        EXPECT_EQ(screen.current_attribute, c.attribute);
        // A cell holds the attribute in its high byte and the character in its low byte; attribute
        // 0x40 with a space is 0x4020.
        EXPECT_EQ(screen.blank_cell, c.attribute * 256 + 0x20);
        EXPECT_EQ(cell(0, 0), c.attribute * 256 + 'x');
        // The "x" moved the cursor to column 1; the next case reads cell (0, 0) again.
        screen.cursor_col = 0;
    }
}

TEST_F(ActionTest, EraseFlushesFirstAndBlanksInTheCurrentAttribute) {
    // X and Y land in columns 4 and 5, so the erase covers columns 6 to 9. It must not take the
    // two pending characters with it, nor recolour them.
    place(2, 4, 0, 5);
    feed(sjis_receive, "XY" + ESC + "[64m" + ESC + "[K");
    EXPECT_EQ(cell(2, 4) & 0xFF, 'X');
    EXPECT_EQ(cell(2, 5) & 0xFF, 'Y');
    for (int c = 6; c < 10; ++c) EXPECT_EQ(cell(2, c), 0x4020) << c;
    EXPECT_EQ(memconsole::row_text(2), "ccccXY    ");
    // The erase showed what was drawn before it: nothing is left pending.
    EXPECT_GE(screen.dirty_start, screen.dirty_end);
    // Row 2, column 4 is cell 2 * 10 + 4 = 24, and the log counts two units a cell. The single
    // show must therefore start at 48 or before and reach at least 52, the end of Y.
    const auto log = memconsole::show_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_LE(log[0].first, 24u * 2);
    EXPECT_GE(log[0].first + log[0].second, 26u * 2);
}

TEST_F(ActionTest, SaveAndRestoreCursor) {
    set_attribute(0x33);
    // With no save before it, a restore goes to the top left with attribute 0.
    feed(sjis_receive, ESC + "8");
    EXPECT_EQ(screen.cursor_row, 0);
    EXPECT_EQ(screen.cursor_col, 0);
    EXPECT_EQ(screen.current_attribute, 0);

    // Makes ESC [1m select an attribute other than the saved 0x21; together with the move home,
    // this leaves both position and attribute for the restore to bring back.
    colour_table[1] = 0x0E;
    place(3, 4, 0, 5);
    set_attribute(0x21);
    feed(sjis_receive, ESC + "7" + ESC + "[1m" + ESC + "[H" + ESC + "8");
    EXPECT_EQ(screen.cursor_row, 3);
    EXPECT_EQ(screen.cursor_col, 4);
    EXPECT_EQ(screen.current_attribute, 0x21);
}

TEST_F(ActionTest, SavedCursorBeyondTheScreenComesBackInside) {
    screen.saved_cursor_row = 20;
    screen.saved_cursor_col = 70;
    // The restore clamps to row 5, column 9. ED 0 then blanks that last cell and EL 1 the nine
    // before it, so an empty row shows that both erases worked from the clamped cursor.
    feed(sjis_receive, ESC + "8" + ESC + "[J" + ESC + "[1K");
    EXPECT_EQ(screen.cursor_row, 5);
    EXPECT_EQ(screen.cursor_col, 9);
    EXPECT_EQ(row_chars(5), "");
}

// A cursor saved with its line full comes back that way: the next character
// wraps to the next line instead of overwriting the last column.
TEST_F(ActionTest, RestoredFullLineWrapsBeforeTheNextCharacter) {
    // Ten digits leave the cursor at column 10, one past the last. The restore must keep that
    // value and not clamp it to 9, or X would replace the 9.
    feed(sjis_receive, "0123456789" + ESC + "7" + ESC + "[4;4H" + ESC + "8");
    EXPECT_EQ(screen.cursor_row, 0);
    EXPECT_EQ(screen.cursor_col, 10);
    feed(sjis_receive, "X");
    EXPECT_EQ(row_chars(0), "0123456789");
    EXPECT_EQ(row_chars(1).substr(0, 1), "X");
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(screen.cursor_col, 1);
}

TEST_F(ActionTest, FullResetOnASmallerConsoleClampsTheSavedCursor) {
    start(25, 80);
    // Saves row 20, column 70, which is valid on 25 by 80 but outside the 6 by 10 console that
    // follows.
    feed(sjis_receive, ESC + "[21;71H" + ESC + "7");
    memconsole::set_size(6, 10);
    feed(sjis_receive, ESC + "c");
    // The reset has to take up the console's new size first, as the clamped values below depend on
    // it.
    ASSERT_EQ(screen.rows, 6);
    ASSERT_EQ(screen.cols, 10);
    EXPECT_EQ(screen.saved_cursor_row, 5);
    EXPECT_EQ(screen.saved_cursor_col, 9);
    feed(sjis_receive, ESC + "8" + ESC + "[J");
    EXPECT_EQ(screen.cursor_row, 5);
    EXPECT_EQ(screen.cursor_col, 9);
}

// Reports count from one, so row 11, column 39 is answered as 12;40. A full line at column 80 is
// reported as 80, not 81. Two requests in one feed are answered in order, and unsupported status
// numbers get no answer.
TEST_F(ActionTest, StatusAnswers) {
    struct Case {
        int row, col;
        std::string bytes;
        std::string answer;
    };
    const Case cases[] = {
        {0, 0, ESC + "[5n", ESC + "[0n"},
        {11, 39, ESC + "[6n", ESC + "[12;40R"},
        {0, 0, ESC + "[6n", ESC + "[1;1R"},
        {24, 79, ESC + "[6n", ESC + "[25;80R"},
        {0, 80, ESC + "[6n", ESC + "[1;80R"},  // full line waiting to wrap
        {3, 3, ESC + "[6n" + ESC + "[5n", ESC + "[4;4R" + ESC + "[0n"},
        {3, 3, ESC + "[n", ""},
        {3, 3, ESC + "[0n", ""},
        {3, 3, ESC + "[7n", ""},
        {3, 3, ESC + "[?6n", ESC + "[4;4R"},
        {3, 3, ESC + "[c" + ESC + "[0c", ""},  // no device attributes answer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        start(25, 80);
        screen.cursor_row = c.row;
        screen.cursor_col = c.col;
        feed(sjis_receive, c.bytes);
        EXPECT_EQ(scripted::written(), c.answer);
    }
}

TEST_F(ActionTest, TabStopsOnEightyColumns) {
    // Stops lie every eight columns and the last column acts as one too: from 72 the next multiple
    // would be 80, so the cursor ends at 79. Column 80, a full line, stays and keeps its pending
    // wrap.
    start(25, 80);
    const std::pair<int, int> cases[] = {{0, 8}, {7, 8}, {8, 16}, {75, 79}, {72, 79}, {79, 79}, {80, 80}};
    for (auto [from, to] : cases) {
        screen.cursor_col = from;
        feed(sjis_receive, "\t");
        EXPECT_EQ(screen.cursor_col, to) << "from " << from;
    }
}

TEST_F(ActionTest, BellUsesTheConsoleBell) {
    // The count is compared with its earlier value, so bells rung before this test do not matter.
    const int before = memconsole::beeps();
    // The third bell arrives inside an unfinished sequence. It still sounds, and the parser must
    // be back in the ground state afterwards.
    feed(sjis_receive, "\a\a" + ESC + "[\a");
    EXPECT_EQ(memconsole::beeps(), before + 3);
    auto log = memconsole::beep_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), std::make_pair(1000, 100));
    EXPECT_EQ(vt.state, vt_ground);
}

}  // namespace
