// The -ansi profile: the parser reading sequences as a VT100 does, and the
// VT100/VT102 screen effects with ANSI colours, on a 6 x 10 screen with
// extended cells.
#include <string>
#include <vector>

#include "tests/unit/ansi_fixture.h"

namespace {

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";

using Rows = std::vector<std::string>;

// One stream and the screen it must leave. Rows and columns here count from 0, while the numbers
// inside the sequences count from 1, so CSI 4;3H is row 3, column 2.
struct Case {
    const char* name;
    std::string bytes;
    Rows rows;  // from the top, trailing blanks removed; rows left out are blank
    int cursor_row, cursor_col;
};

// Runs tables of cases, each from its own begin(6, 10), so that a case spells out in its bytes
// every mode, margin and cell it needs.
class AnsiCases : public AnsiTest {
public:
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            begin(6, 10);
            feed(sjis_receive, c.bytes);
            Rows expected = c.rows;
            // ansi_rows() is compared as a whole, so the short lists must grow to the screen's
            // height: {" X"} becomes " X" and five empty strings. An empty list therefore demands
            // a blank screen.
            expected.resize(static_cast<size_t>(screen.rows));  // rows left out are blank
            EXPECT_EQ(ansi_rows(), expected);
            EXPECT_EQ(screen.cursor_row, c.cursor_row);
            EXPECT_EQ(screen.cursor_col, c.cursor_col);
            // The region's bounds must hold whatever the bytes were: the top never below the
            // bottom, and the bottom a row of the screen.
            EXPECT_LE(screen.scroll_top, screen.scroll_bottom);
            EXPECT_LT(screen.scroll_bottom, screen.rows);
            // No case run through here may answer the host. This is the check that shows CSI ? 6 n
            // got no cursor report.
            EXPECT_EQ(scripted::written(), "");
        }
    }
};

// Six rows "a0".."f0" style text written with CUP, for the edits below.
const std::string six_rows = CSI + "1;1Haaaaaaaaaa" + CSI + "2;1Hbbbbbbbbbb" + CSI + "3;1Hcccccccccc" + CSI +
                             "4;1Hdddddddddd" + CSI + "5;1Heeeeeeeeee" + CSI + "6;1Hffffffffff";
// The rows six_rows writes, by letter, so that an expected list shows at a glance which line moved
// where. Each row is full, so six_rows leaves the cursor waiting past the last column of the
// bottom row; the cases place it again before they act.
const std::string A(10, 'a'), B(10, 'b'), C(10, 'c'), D(10, 'd'), E(10, 'e'), F(10, 'f');

// A sequence that is read wrongly shows up either as stray text or as X in the wrong column. Most
// cases use CUF followed by X for that reason.
TEST_F(AnsiCases, ParserReadsSequencesAsAVt100Does) {
    // Only the leading 1 may count: the cursor moves one column, X lands in column 1 and the
    // cursor ends in column 2. If the final 3 were taken, X would land in column 3.
    std::string many = CSI;
    for (int i = 0; i < 2000; ++i) many += "1;";
    many += "3CX";
    std::string long_string = ESC + "P";
    for (int i = 0; i < 100000; ++i) long_string += 'x';
    long_string += ESC + "\\ok";
    // Literals such as "\x18" "CX" are cut in two because C is a hex digit and would otherwise
    // become part of the escape. In the backspace case the cursor goes from column 4 to 3, the
    // sequence then carries on with 2C to column 5, and X leaves it at 6.
    run({
        {"2000 parameters: the first counts, the rest are dropped", many, {" X"}, 0, 2},
        {"a control inside a sequence is carried out, the sequence goes on", "abcd" + CSI + "\b2CX",
         {"abcd X"}, 0, 6},
        {"CR inside a sequence", "abcd" + CSI + "\r2CX", {"abXd"}, 0, 3},
        {"CAN abandons the sequence", CSI + "5\x18" "CX", {"CX"}, 0, 2},
        {"SUB abandons the sequence", CSI + "5\x1a" "CX", {"CX"}, 0, 2},
        {"ESC inside a sequence starts a new one", CSI + "5" + CSI + "2CX", {"  X"}, 0, 3},
        {"DEL inside a sequence is ignored", CSI + "2\x7f" "CX", {"  X"}, 0, 3},
        {"OSC up to BEL is never shown", ESC + "]0;a title\x07ok", {"ok"}, 0, 2},
        {"OSC up to ST", ESC + "]2;x\x1b\\ok", {"ok"}, 0, 2},
        {"a 100000-byte DCS is read and dropped", long_string, {"ok"}, 0, 2},
        {"SOS, PM and APC", ESC + "Xa" + ESC + "\\" + ESC + "^b" + ESC + "\\" + ESC + "_c" + ESC + "\\ok", {"ok"},
         0, 2},
        {"CAN ends a string", ESC + "]0;t\x18ok", {"ok"}, 0, 2},
        {"a private marker later in the sequence spoils it", CSI + "2?CX", {"X"}, 0, 1},
        {"ESC [ ? 6 n is no cursor report", CSI + "?6nX", {"X"}, 0, 1},
        {"intermediates make another sequence", CSI + "2 CX", {"X"}, 0, 1},
    });
}

// Up and down moves stop at a margin only when the cursor starts on the inner side of it; from
// outside the region they run on to the screen's edge. With origin mode on, CUP counts from the
// region's top and cannot leave the region.
TEST_F(AnsiCases, CursorMovesAndMargins) {
    // CSI 2;5r makes rows 1 to 4 the region, so 99A from row 3 ends on row 1. After ten characters
    // the cursor stands at column 10, one past the last: 2D from there gives 8, while a backspace
    // gives 9.
    run({
        {"CUU stops at the top margin inside the region", CSI + "2;5r" + CSI + "4;3H" + CSI + "99A", {}, 1, 2},
        {"CUD stops at the bottom margin inside the region", CSI + "2;5r" + CSI + "3;3H" + CSI + "99B", {}, 4, 2},
        {"CUU above the region stops at the screen's top", CSI + "3;5r" + CSI + "2;1H" + CSI + "9A", {}, 0, 0},
        {"CUD below the region stops at the screen's bottom", CSI + "2;4r" + CSI + "5;1H" + CSI + "9B", {}, 5, 0},
        {"CUP clamps to the screen", CSI + "50;200H", {}, 5, 9},
        {"CUP 0;0 is home", CSI + "4;4H" + CSI + "0;0H", {}, 0, 0},
        {"CUP with the largest numbers clamps", CSI + "2147483647;2147483647H", {}, 5, 9},
        {"CUP past the largest number clamps", CSI + "99999999999;99999999999H", {}, 5, 9},
        {"DECOM: the largest row stays in the region", CSI + "3;5r" + CSI + "?6h" + CSI + "2147483647;1H", {}, 4,
         0},
        {"DECOM: CUP 0 is the region's top", CSI + "3;5r" + CSI + "?6h" + CSI + "0;3H", {}, 2, 2},
        {"DECSTBM homes the cursor", CSI + "4;5H" + CSI + "2;4r", {}, 0, 0},
        {"DECSTBM with top not above bottom is ignored", CSI + "4;5H" + CSI + "4;4r", {}, 3, 4},
        {"DECOM: CUP counts from the region's top and stays in it", CSI + "3;5r" + CSI + "?6h" + CSI + "9;2H", {},
         4, 1},
        {"DECOM homes to the region's top", CSI + "3;5r" + CSI + "4;4H" + CSI + "?6h", {}, 2, 0},
        {"CHA and VPA", CSI + "7G" + CSI + "3d", {}, 2, 6},
        {"CNL and CPL go to the first column", CSI + "1;5H" + CSI + "2E" + CSI + "1;5H" + CSI + "2E" + CSI + "F",
         {}, 1, 0},
        {"CUB from a full line counts from one past the last column", "0123456789" + CSI + "2D", {"0123456789"}, 0,
         8},
        {"BS from a full line goes to the last column", "0123456789\b", {"0123456789"}, 0, 9},
        {"CUF from a full line stays on the last column", "0123456789" + CSI + "C", {"0123456789"}, 0, 9},
    });
}

// CUP does what VPA then CHA do, with the modes that decide whether text
// after it takes the profile's print routine: the same cursor and hook, and
// the same cells and words once text and a line feed follow.
TEST_F(AnsiTest, CupAsLineThenColumn) {
    struct Setup {
        const char* name;
        std::string bytes;
    };
    // Each entry runs before the cursor move. Origin mode changes what the row number means, and
    // the others change how the text after the move is written, so a shortcut in CUP that forgot
    // one of them would differ here.
    const std::vector<Setup> setups = {
        {"plain", ""},
        {"region", CSI + "2;4r"},
        {"region, origin mode", CSI + "2;4r" + CSI + "?6h"},
        {"DEC graphics", ESC + "(0"},
        {"insert mode", CSI + "4h"},
        {"no autowrap", CSI + "?7l"},
        {"region, DEC graphics", CSI + "3;5r" + ESC + "(0"},
        {"region, graphics back to ASCII", CSI + "3;5r" + ESC + "(0" + ESC + "(B"},
    };
    struct Picture {
        std::vector<uint16_t> cells;
        std::vector<uint64_t> words;
        std::vector<int> numbers;
    };
    // Copies the cells and words into vectors, so a picture stays valid after the next begin() and
    // can be compared with one from the second run. The cells and words are read for rows x cols
    // entries, which needs the extended plane to be there.
    auto picture = [] {
        const size_t n = static_cast<size_t>(screen.rows) * screen.cols;
        Picture p{{screen.buffer, screen.buffer + n}, {screen.ext, screen.ext + n}, {}};
        p.numbers = {screen.cursor_row, screen.cursor_col, vt.print_hook};
        return p;
    };
    // Twelve characters on a ten-column screen reach the line's end from every starting column, so
    // wrapping or its absence is part of the comparison. The style change after "ab" tests the
    // words, and the line feed tests scrolling at a margin.
    const std::string text = CSI + "1mab" + CSI + "0mcdefghijkl\nm";
    // Eight setups, nine rows and five columns make 360 pairs of runs. Row and column 0 must act
    // like 1, while rows 7 and 99 and column 11 lie past the screen and must be clamped.
    for (const auto& setup : setups)
        for (int row : {0, 1, 2, 3, 4, 5, 6, 7, 99})
            for (int col : {0, 1, 5, 10, 11}) {
                SCOPED_TRACE(std::string(setup.name) + " row " + std::to_string(row) + " col " + std::to_string(col));
                const std::string r = std::to_string(row), c = std::to_string(col);
                begin(6, 10);
                // The reference run: VPA sets the line and CHA the column, as two separate
                // sequences.
                feed(sjis_receive, setup.bytes + CSI + r + "d" + CSI + c + "G");
                const Picture moved = picture();
                feed(sjis_receive, text);
                const Picture written = picture();

                // The second run starts from a fresh screen as well, so the two differ only in how
                // the cursor was moved.
                begin(6, 10);
                feed(sjis_receive, setup.bytes + CSI + r + ";" + c + "H");
                const Picture cup_moved = picture();
                // Compared before any text follows, so that a wrong cursor or hook is reported at
                // the move itself and not only through its effect on later cells.
                EXPECT_EQ(cup_moved.numbers, moved.numbers);
                EXPECT_EQ(cup_moved.cells, moved.cells);
                EXPECT_EQ(cup_moved.words, moved.words);
                feed(sjis_receive, text);
                const Picture cup_written = picture();
                EXPECT_EQ(cup_written.numbers, written.numbers) << "after text";
                EXPECT_EQ(cup_written.cells, written.cells) << "after text";
                EXPECT_EQ(cup_written.words, written.words) << "after text";
            }
}

// Only a line feed on the region's bottom row or a reverse index on its top row scrolls, and then
// just the region; outside it the cursor moves or, on the screen's last row, stays.
TEST_F(AnsiCases, IndexLineFeedAndWrap) {
    // With CSI 2;4r the region is rows 1 to 3, so a line feed on row 3 drops B, moves C and D up
    // and leaves row 3 blank, with A, E and F untouched. For the wrap cases, the tenth character
    // leaves the cursor waiting at column 10 and only the next printed character moves to a new
    // line, which is why CR can still cancel it.
    run({
        {"LF on the region's bottom scrolls the region", six_rows + CSI + "2;4r" + CSI + "4;1H\n",
         {A, C, D, "", E, F}, 3, 0},
        {"LF below the region moves down without scrolling", six_rows + CSI + "2;3r" + CSI + "5;1H\n",
         {A, B, C, D, E, F}, 5, 0},
        {"LF on the last row below the region stays", six_rows + CSI + "2;3r" + CSI + "6;4H\n",
         {A, B, C, D, E, F}, 5, 3},
        {"RI on the region's top scrolls it down", six_rows + CSI + "2;4r" + CSI + "2;1H" + ESC + "M",
         {A, "", B, C, E, F}, 1, 0},
        {"RI above the region moves up", six_rows + CSI + "3;4r" + CSI + "2;1H" + ESC + "M", {A, B, C, D, E, F},
         0, 0},
        {"NEL is CR and LF", CSI + "2;5H" + ESC + "E", {}, 2, 0},
        {"IND keeps the column", CSI + "2;5H" + ESC + "D", {}, 2, 4},
        {"VT and FF are line feeds", CSI + "1;3H\x0b\x0c", {}, 2, 2},
        {"LNM makes LF return the carriage", CSI + "20h" + "ab\ncd", {"ab", "cd"}, 1, 2},
        {"a full line wraps at the next character", "0123456789X", {"0123456789", "X"}, 1, 1},
        {"CR cancels the wrap", "0123456789\rX", {"X123456789"}, 0, 1},
        {"DECAWM off: the last column is overwritten", CSI + "?7l" + "0123456789XY", {"012345678Y"}, 0, 9},
        {"DECAWM on again wraps", CSI + "?7l" + CSI + "?7h" + "0123456789X", {"0123456789", "X"}, 1, 1},
    });
}

// CSI 2;4H puts the cursor on column 3 of row 1. Erasing from the cursor keeps three b's, and
// erasing up to it blanks four cells and keeps six, so the cursor's own cell goes both ways.
TEST_F(AnsiCases, ErasingIncludesTheCursorCell) {
    // On a full line the cursor waits at column 10, which has no cell, so EL takes column 9
    // instead and still leaves the cursor at 10. No erase here moves the cursor.
    run({
        {"EL 0 from the cursor on", six_rows + CSI + "2;4H" + CSI + "K", {A, "bbb", C, D, E, F}, 1, 3},
        {"EL 1 up to and with the cursor", six_rows + CSI + "2;4H" + CSI + "1K", {A, "    bbbbbb", C, D, E, F}, 1,
         3},
        {"EL 2 the whole line", six_rows + CSI + "2;4H" + CSI + "2K", {A, "", C, D, E, F}, 1, 3},
        {"ED 0", six_rows + CSI + "2;4H" + CSI + "J", {A, "bbb", "", "", "", ""}, 1, 3},
        {"ED 1", six_rows + CSI + "2;4H" + CSI + "1J", {"", "    bbbbbb", C, D, E, F}, 1, 3},
        {"ED 2 keeps the cursor", six_rows + CSI + "2;4H" + CSI + "2J", {"", "", "", "", "", ""}, 1, 3},
        {"EL on a full line erases the last column", "0123456789" + CSI + "K", {"012345678"}, 0, 10},
        {"ECH blanks without moving", six_rows + CSI + "2;4H" + CSI + "3X", {A, "bbb   bbbb", C, D, E, F}, 1, 3},
        {"ECH stops at the line's end", six_rows + CSI + "2;9H" + CSI + "99X", {A, "bbbbbbbb", C, D, E, F}, 1, 8},
    });
}

// Characters pushed past the line's end and lines pushed past the region's bottom are lost;
// neither carries over to the next row.
TEST_F(AnsiCases, InsertAndDeleteCharactersAndLines) {
    // Inserting 3 blanks at column 2 of "0123456789" gives "01", three blanks and "23456", and 789
    // is gone. In the SU and SD case the region B C D E becomes C D E and a blank, then two blanks
    // with C and D, so both B and E are lost.
    run({
        {"ICH", "abcdef" + CSI + "1;3H" + CSI + "2@", {"ab  cdef"}, 0, 2},
        {"ICH pushes cells off the line's end", "0123456789" + CSI + "1;3H" + CSI + "3@", {"01   23456"}, 0, 2},
        {"DCH", "abcdef" + CSI + "1;2H" + CSI + "2P", {"adef"}, 0, 1},
        {"DCH past the end blanks the rest", "abcdef" + CSI + "1;3H" + CSI + "99P", {"ab"}, 0, 2},
        {"IRM inserts each character", "abc\r" + CSI + "4h" + "XY", {"XYabc"}, 0, 2},
        {"IRM off again overwrites", "abc\r" + CSI + "4h" + CSI + "4l" + "X", {"Xbc"}, 0, 1},
        {"IL inside the region", six_rows + CSI + "2;5r" + CSI + "3;4H" + CSI + "L", {A, B, "", C, D, F}, 2, 3},
        {"DL inside the region", six_rows + CSI + "2;5r" + CSI + "3;4H" + CSI + "2M", {A, B, E, "", "", F}, 2, 3},
        {"IL outside the region is ignored", six_rows + CSI + "2;4r" + CSI + "6;4H" + CSI + "L",
         {A, B, C, D, E, F}, 5, 3},
        {"IL of many lines blanks to the region's bottom", six_rows + CSI + "2;5r" + CSI + "3;1H" + CSI + "99L",
         {A, B, "", "", "", F}, 2, 0},  // the move before it went to column 0
        {"SU and SD scroll the region", six_rows + CSI + "2;5r" + CSI + "S" + CSI + "2T", {A, "", "", C, D, F}, 0,
         0},
        {"REP repeats the character before the cursor", "ab" + CSI + "3b", {"abbbb"}, 0, 5},
    });
}

// Tabs write no cells, so these cases expect a blank screen and are judged by the cursor alone.
TEST_F(AnsiCases, TabStops) {
    // On ten columns the only starting stop reached from column 0 is column 8; past it, or with no
    // stop left, a tab goes to the last column, 9. In the CHT and CBT case the stops are 2 and 8:
    // two tabs forward reach 8 and one back returns to 2.
    run({
        {"stops every eighth column at start", "\t", {}, 0, 8},
        {"the last column stops the last tab", "\t\t\t", {}, 0, 9},
        {"HTS sets a stop", CSI + "1;4H" + ESC + "H\r\t", {}, 0, 3},
        {"TBC 0 clears the stop under the cursor", CSI + "1;9H" + CSI + "g\r\t", {}, 0, 9},
        {"TBC 3 clears them all", CSI + "3g\t", {}, 0, 9},
        {"CHT and CBT", CSI + "1;3H" + ESC + "H\r" + CSI + "2I" + CSI + "Z", {}, 0, 2},
        {"RIS brings the stops back", CSI + "3g" + ESC + "c" + CSI + "1;1H\t", {}, 0, 8},
    });
}

// The set chosen when a character arrives decides its glyph; cells already written do not change
// when the set does.
TEST_F(AnsiCases, CharacterSets) {
    // For DECSC and DECRC the q written between save and restore is plain, and the one after the
    // restore is a line, because the saved set came back. The two bounds of the graphics range are
    // tested by ^ (0x5E), which stays, and ~ (0x7E), which changes.
    run({
        {"G0 as DEC special graphics", ESC + "(0lqkxmj" + ESC + "(Bq", {"┌─┐│└┘q"}, 0, 7},
        {"G1 through SO and SI", ESC + ")0\x0eqq\x0fqq", {"──qq"}, 0, 4},
        {"only 0x5F-0x7E change", ESC + "(0AZ^`a~", {"AZ^◆▒·"}, 0, 6},
        {"UK set: # is the pound sign", ESC + "(A#" + ESC + "(B#", {"£#"}, 0, 2},
        {"line drawing wraps like text", ESC + "(0qqqqqqqqqqq", {"──────────", "─"}, 1, 1},
        {"DECSC and DECRC keep the sets", ESC + "(0" + ESC + "7" + ESC + "(Bq" + ESC + "8" + CSI + "1;3Hq", {"q ─"},
         0, 3},
        {"SO inside a sequence switches to G1 for what follows", ESC + ")0" + CSI + "\x0e" "Cqq", {" ──"}, 0, 3},
        {"DECALN fills with E and homes", "x" + CSI + "2;4r" + CSI + "4;4H" + ESC + "#8",
         {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 0,
         0},
    });
}

TEST_F(AnsiTest, DecalnResetsTheRegion) {
    // Under the old region, rows 1 to 3, a line feed on the last row would neither scroll nor move
    // the cursor. Only a region of the whole screen lets it scroll and blank row 5.
    feed(sjis_receive, CSI + "2;4r" + ESC + "#8" + CSI + "6;1H\n");
    EXPECT_EQ(screen.scroll_top, 0);
    EXPECT_EQ(screen.scroll_bottom, 5);
    EXPECT_EQ(ansi_row(4), "EEEEEEEEEE");  // the whole screen scrolled
    EXPECT_EQ(ansi_row(5), "");
}

// Below the region a character never scrolls it, also when its bytes come
// in two blocks.
TEST_F(AnsiTest, KanjiBelowTheRegionSplitBetweenBlocks) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split);
        begin(6, 10);
        // The region is rows 0 to 2 and the cursor stands on row 5, column 2. The first string
        // ends with the lead byte of a Shift-JIS pair, so in the split run the parser must hold it
        // until the next call brings the trail byte.
        const std::string lead = six_rows + CSI + "1;3r" + CSI + "6;3H\x93", trail = "\xfa";
        if (split) {
            feed(sjis_receive, lead);
            feed(sjis_receive, trail);
        } else {
            feed(sjis_receive, lead + trail);
        }
        // A scroll of the region would have replaced A in row 0 and C in row 2.
        EXPECT_EQ(ansi_row(0), A);
        EXPECT_EQ(ansi_row(2), C);
        // The two bytes of the pair take one cell each, in the low byte, and the cursor ends two
        // columns on, at 4.
        EXPECT_EQ(cell(5, 2) & 0xFF, 0x93);
        EXPECT_EQ(cell(5, 3) & 0xFF, 0xFA);
        EXPECT_EQ(screen.scroll_bottom, 2);
        EXPECT_EQ(screen.cursor_row, 5);
        EXPECT_EQ(screen.cursor_col, 4);
    }
}

// The style is one 16-bit value with the attribute bits and both colours in it, so comparing it
// whole also catches a bit that should have been cleared.
struct StyleCase {
    const char* name;
    std::string bytes;
    uint16_t style;  // of the X written last
};

// Colour numbers run from 0 to 15, with the bright ones from 8 up: 97 is foreground 15 and 100 is
// background 8. The 256-colour and RGB forms are brought down to these sixteen, so 38;5;196 gives
// 9. In the last case fifteen zeros and the 1 fill the 16 places, and the 4 after them is dropped.
TEST_F(AnsiTest, SgrAddsUp) {
    const std::vector<StyleCase> cases = {
        {"bold and underline together", CSI + "1m" + CSI + "4mX", ext::bold | ext::underline},
        {"in one sequence", CSI + "1;4;5;7mX", ext::bold | ext::underline | ext::blink | ext::reverse},
        {"faint and hidden", CSI + "2;8mX", ext::faint | ext::hidden},
        {"0 resets", CSI + "1;31m" + CSI + "0mX", 0},
        {"no parameter resets", CSI + "1;31m" + CSI + "mX", 0},
        {"22 ends bold and faint", CSI + "1;2;4m" + CSI + "22mX", ext::underline},
        {"24 25 27 28", CSI + "1;4;5;7;8m" + CSI + "24;25;27;28mX", ext::bold},
        {"foreground and background", CSI + "31;42mX", fg(1) | bg(2)},
        {"bright colours", CSI + "97;100mX", fg(15) | bg(8)},
        {"39 and 49 give the default back", CSI + "1;31;42m" + CSI + "39;49mX", ext::bold},
        {"a later colour replaces", CSI + "31m" + CSI + "34mX", fg(4)},
        {"38;5;n under 16 is the colour", CSI + "38;5;9mX", fg(9)},
        {"38;5;196 is bright red", CSI + "38;5;196mX", fg(9)},
        {"48;5;21 is blue", CSI + "48;5;21mX", bg(4)},
        {"38;5;232 is black", CSI + "38;5;232mX", fg(0)},
        {"38;5;255 is the light grey", CSI + "38;5;255mX", fg(7)},
        {"colon sub-parameters", CSI + "38:5:2mX", fg(2)},
        {"38;2;r;g;b", CSI + "38;2;0;0;230mX", fg(4)},
        {"SGR after 38;5;n goes on", CSI + "38;5;3;1mX", fg(3) | ext::bold},
        {"an unknown parameter changes nothing", CSI + "1;53;3;9mX", ext::bold},
        {"16 parameters are kept, the 17th dropped",
         CSI + "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1;4mX", ext::bold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(6, 10);
        feed(sjis_receive, c.bytes);
        // Shows that the whole sequence was consumed and none of its digits were printed.
        EXPECT_EQ(ansi_row(0), "X");
        EXPECT_EQ(style_at(0, 0), c.style);
    }
}

// SGR parameters at the edges of each range of attributes and colours, and
// past the last one, alone and mixed with the 38 and 48 forms in one
// sequence, with a style set before them.
TEST_F(AnsiTest, SgrRangeEdges) {
    // The parameters that belong to a 38 or 48 form must not be read as attributes of their own.
    // In 1;32;38;5;4;45 the 5 is not blink and the 4 is not underline: the result is bold,
    // foreground 4 in place of 2, and background 5.
    const std::vector<StyleCase> cases = {
        {"29 and 30 after bold", CSI + "1;29;30mX", ext::bold | fg(0)},
        {"37 is the last plain foreground", CSI + "37mX", fg(7)},
        {"40 and 47 backgrounds, the later kept", CSI + "40;47mX", bg(7)},
        {"89 and 98 change nothing", CSI + "4;89;98mX", ext::underline},
        {"90 and 97 bright foregrounds", CSI + "90mX", fg(8)},
        {"97 over a background", CSI + "44;97mX", fg(15) | bg(4)},
        {"99 and 108 change nothing", CSI + "31;99;108mX", fg(1)},
        {"100 and 107 bright backgrounds", CSI + "100m" + CSI + "107mX", bg(15)},
        {"large parameters change nothing", CSI + "7;1000;65535mX", ext::reverse},
        {"0 amid others clears what came before", CSI + "1;31;0;4mX", ext::underline},
        {"39 keeps the background", CSI + "33;43;39mX", bg(3)},
        {"49 keeps the foreground", CSI + "33;43;49mX", fg(3)},
        {"22 after faint keeps reverse", CSI + "2;7;22mX", ext::reverse},
        {"plain colours around 38;5;n", CSI + "1;32;38;5;4;45mX", ext::bold | fg(4) | bg(5)},
        {"48;2 then a foreground", CSI + "48;2;0;0;230;36mX", bg(4) | fg(6)},
        {"an incomplete 38 drops what follows", CSI + "4;38;5mX", ext::underline},
        {"plain ones after a large one", CSI + "1000;4;31mX", ext::underline | fg(1)},
        {"a large one keeps the style before it", CSI + "1m" + CSI + "2000;4mX", ext::bold | ext::underline},
        {"108 then 38;5;n then plain", CSI + "7m" + CSI + "108;38;5;2;1mX", ext::reverse | fg(2) | ext::bold},
        {"48 first, then plain ones", CSI + "48;5;1;4;7mX", bg(1) | ext::underline | ext::reverse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(6, 10);
        feed(sjis_receive, c.bytes);
        EXPECT_EQ(style_at(0, 0), c.style);
    }
}

TEST_F(AnsiTest, ErasedCellsTakeTheBackgroundOnly) {
    // The a, b and c are written in the default style; then the style is set, the cursor goes to
    // column 1 and the rest of the line is erased.
    feed(sjis_receive, "abc" + CSI + "1;4;31;44m" + CSI + "1;2H" + CSI + "K");
    EXPECT_EQ(ansi_row(0), "a");
    EXPECT_EQ(style_at(0, 0), 0);
    // Bold, underline and the red foreground were also set, but the erased cells take just the
    // blue background. Column 9 held no text before and is coloured all the same.
    EXPECT_EQ(style_at(0, 1), bg(4));
    EXPECT_EQ(style_at(0, 9), bg(4));
}

TEST_F(AnsiTest, SaveAndRestoreCursorKeepStyleAndOriginMode) {
    // The region is rows 1 to 4, so with origin mode CUP 2;3 is row 2, column 2, and that is what
    // ESC 7 saves. Style, origin mode and position are all changed before ESC 8, so each must come
    // from the save for X to land there in bold green.
    feed(sjis_receive, CSI + "2;5r" + CSI + "?6h" + CSI + "2;3H" + CSI + "1;32m" + ESC + "7" + CSI + "0m" + CSI +
                           "?6l" + CSI + "6;1H" + ESC + "8X" + CSI + "1;1H");
    EXPECT_EQ(style_at(2, 2), ext::bold | fg(2));
    EXPECT_EQ(screen.cursor_row, 1);  // origin mode came back: row 1 is the region's top
    EXPECT_EQ(ansi.origin, 1);
}

TEST_F(AnsiTest, RestoreBeforeAnySaveGoesHomeInTheDefaultStyle) {
    // Nothing was saved, so ESC 8 must not keep the current place or the bold red: X goes to row
    // 0, column 0 in the default style.
    feed(sjis_receive, CSI + "1;31m" + CSI + "4;4H" + ESC + "8X");
    EXPECT_EQ(screen.cursor_row, 0);
    EXPECT_EQ(screen.cursor_col, 1);
    EXPECT_EQ(style_at(0, 0), 0);
}

struct AnswerCase {
    const char* name;
    std::string bytes;
    std::string written;
};

TEST_F(AnsiTest, AnswersToTheHost) {
    const std::vector<AnswerCase> cases = {
        {"DA", CSI + "c", "\x1b[?1;2c"},
        {"DA 0", CSI + "0c", "\x1b[?1;2c"},
        {"DECID", ESC + "Z", "\x1b[?1;2c"},
        {"DA 1 gets no answer", CSI + "1c", ""},
        {"secondary DA gets no answer", CSI + ">c", ""},
        {"DSR 5", CSI + "5n", "\x1b[0n"},
        {"DSR 6", CSI + "3;7H" + CSI + "6n", "\x1b[3;7R"},
        {"DSR 6 with origin mode counts from the region", CSI + "3;5r" + CSI + "?6h" + CSI + "2;4H" + CSI + "6n",
         "\x1b[2;4R"},
        {"DSR 6 on a full line reports the last column", "0123456789" + CSI + "6n", "\x1b[1;10R"},
        {"DA split between blocks", CSI, "\x1b[?1;2c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(6, 10);
        feed(sjis_receive, c.bytes);
        // An AnswerCase holds one block, so the second block of the split case is sent here,
        // picked by the case's name. Renaming that case means changing this line too.
        if (std::string(c.name) == "DA split between blocks") feed(sjis_receive, "c");
        EXPECT_EQ(scripted::written(), c.written);
    }
}

TEST_F(AnsiTest, FullResetPutsEveryModeBack) {
    // Moves each mode checked below away from its starting value first, so that a reset which
    // skipped one would show.
    feed(sjis_receive, CSI + "?7l" + CSI + "4h" + CSI + "20h" + CSI + "?1h" + ESC + "=" + ESC + "(0" + CSI +
                           "1;31m" + ESC + "c");
    EXPECT_EQ(ansi.autowrap, 1);
    EXPECT_EQ(ansi.insert, 0);
    EXPECT_EQ(ansi.newline, 0);
    EXPECT_EQ(ansi.cursor_keys.load(), 0);
    EXPECT_EQ(ansi.keypad.load(), 0);
    EXPECT_EQ(ansi.charset[0], charset_ascii);
    EXPECT_EQ(vt.print_hook, 0);
    EXPECT_EQ(screen.current_style, 0);
}

TEST_F(AnsiTest, KeyModesFollowTheHost) {
    // Each mode is switched on and then off again, so neither check can pass just because the
    // value never changed.
    feed(sjis_receive, CSI + "?1h" + ESC + "=");
    EXPECT_EQ(ansi.cursor_keys.load(), 1);
    EXPECT_EQ(ansi.keypad.load(), 1);
    feed(sjis_receive, CSI + "?1l" + ESC + ">");
    EXPECT_EQ(ansi.cursor_keys.load(), 0);
    EXPECT_EQ(ansi.keypad.load(), 0);
}

// Every byte of a stream cut at each place gives the same screen as the
// stream in one block.
TEST_F(AnsiTest, SequencesSplitAnywhereGiveTheSameScreen) {
    // Holds CSI sequences with and without parameters, an OSC, character set changes, a CR inside
    // a sequence and a DCS closed by ESC \, so cuts fall inside each kind. The CR goes to column
    // 0, 5C to column 5, and y and z then leave the cursor at row 2, column 7.
    const std::string stream = "ab" + CSI + "1;31mc" + ESC + "]0;t\x07" + ESC + "(0q" + ESC + "(B" + CSI + "2;4r" +
                               CSI + "3;2H" + CSI + "2@x" + CSI + "\r5Cy" + ESC + "P12\x1b\\z";
    begin(6, 10);
    feed(sjis_receive, stream);
    const Rows whole = ansi_rows();
    const int row = screen.cursor_row, col = screen.cursor_col;
    // Runs from 1 to size - 1, so both parts always hold at least one byte.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        begin(6, 10);
        feed(sjis_receive, stream.substr(0, cut));
        feed(sjis_receive, stream.substr(cut));
        EXPECT_EQ(ansi_rows(), whole);
        EXPECT_EQ(screen.cursor_row, row);
        EXPECT_EQ(screen.cursor_col, col);
    }
}

// The same bytes in the default profile keep today's reading.
TEST_F(EmulationTest, DefaultProfileIsUntouchedByTheAnsiTable) {
    // The -ansi profile would carry out the CR and go on to read 5X as ECH, showing no X at all;
    // the default profile must not do so.
    feed(sjis_receive, "\x1b[5\rX");
    EXPECT_EQ(vt.profile, vt_profile_vt100);
    EXPECT_EQ(row_chars(0), "X");  // the CR ended the sequence, X is text at column 0
    feed(sjis_receive, "\x1b]0;t\x07");
    EXPECT_EQ(row_chars(0), "X0;t");  // ESC ] is dropped, the string is text
}

}  // namespace
