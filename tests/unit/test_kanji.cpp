// The four line codes on receive: the pair arithmetic, the byte tables of
// each code, and glibc's iconv as the oracle for every JIS X 0208 character
// and the half-width katakana.
#include "tests/unit/emu_fixture.h"
#include "tests/unit/kanji_oracle.h"

namespace {

// The escape byte is a string of its own because a hex escape in a literal takes in the hex digits
// after it: "\x1bB" would be read as one number, while ESC + "B" is two bytes.
const std::string ESC = "\x1b";

// Cells from (row, 0) on, as bytes, over as many rows as needed.
std::string cells_from(int row, size_t count) {
    // The index runs on past the end of a row, so a count above screen.cols continues in the row
    // below. The low byte of a cell is its character; the bits above it hold the attribute and are
    // masked off. Nothing checks the end of the buffer, so row and count must stay inside the
    // screen.
    std::string s;
    for (size_t i = 0; i < count; ++i) s += static_cast<char>(screen.buffer[row * screen.cols + i] & 0xFF);
    return s;
}

TEST(KanjiArithmetic, SjisToJisInvertsJisToSjisOnAllCells) {
    // Walks the full 94 x 94 grid, undefined cells included. A round trip on all 8836 cells also
    // proves that no two JIS pairs share a Shift-JIS pair. For example 24 22 goes to 82 A0 and
    // must come back as 24 22.
    for (int j1 = 0x21; j1 <= 0x7E; ++j1)
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            BytePair s = jis_to_sjis(j1, j2);
            BytePair j = sjis_to_jis(s.first, s.second);
            ASSERT_EQ(j.first, j1) << std::hex << j1 << " " << j2;
            ASSERT_EQ(j.second, j2) << std::hex << j1 << " " << j2;
        }
}

TEST(KanjiArithmetic, MatchesIconvOnEveryDefinedCharacter) {
    const auto defined = defined_jis_cells();
    // Guards the loop below: with an empty or badly cut list from the oracle it would pass without
    // comparing much.
    ASSERT_GT(defined.size(), 6000u);
    for (auto [j1, j2] : defined) {
        // EUC-JP is the JIS pair with bit 7 set in both bytes, so 24 22 becomes A4 A2. This gives
        // iconv its input without using the arithmetic under test.
        std::string euc{static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)}, sjis;
        ASSERT_TRUE(iconv_convert("EUC-JP", "SHIFT_JIS", euc, &sjis));
        ASSERT_EQ(sjis.size(), 2u);
        BytePair s = jis_to_sjis(j1, j2);
        // The cast matters where char is signed: 0x82 would otherwise be compared as -126.
        EXPECT_EQ(s.first, static_cast<unsigned char>(sjis[0])) << std::hex << j1 << " " << j2;
        EXPECT_EQ(s.second, static_cast<unsigned char>(sjis[1])) << std::hex << j1 << " " << j2;
    }
}

// Bytes outside 0x21-0x7E reach the arithmetic from broken input; the
// formula is taken in signed integers, so (j1 - 0x21) may be negative.
TEST(KanjiArithmetic, BytesOutsideTheRangeUseSignedArithmetic) {
    struct Case {
        int j1, j2, s1, s2;
    };
    // The first row pins how the halving rounds: 0x20 - 0x21 is -1, which must halve to -1 and
    // give 0x81 - 1 = 0x80. Rounding towards zero would give 0x81. The last row is an ordinary
    // character, 24 22 to 82 A0, as a control.
    const Case cases[] = {
        {0x20, 0x20, 0x80, 0x9E},
        {0x00, 0x00, 0x70, 0x7D},
        {0x7F, 0x7F, 0xF0, 0x9F},
        {0x24, 0x22, 0x82, 0xA0},
    };
    for (const auto& c : cases) {
        BytePair s = jis_to_sjis(c.j1, c.j2);
        EXPECT_EQ(s.first, c.s1) << std::hex << c.j1;
        EXPECT_EQ(s.second, c.s2) << std::hex << c.j2;
    }
}

class ReceiveTest : public EmulationTest {
protected:
    void SetUp() override {
        // The base fixture is set up before fresh() starts a screen on it. Tests that loop over
        // cases call fresh() again, so that no text or cursor position of one case reaches the
        // next.
        EmulationTest::SetUp();
        fresh();
    }
    // 25 x 80, cursor on the first row below the title.
    void fresh() {
        start(25, 80);
        screen.cursor_row = 1;
        screen.cursor_col = 0;
    }
};

// The text of one JIS row (the defined cells of it) through a line code
// must draw what iconv gives for the same text in Shift-JIS.
TEST_F(ReceiveTest, EveryCharacterThroughEachCodeDrawsIconvsShiftJis) {
    const auto defined = defined_jis_cells();
    struct Variant {
        const char* name;
        ReceiveFn receive;
        const char* iconv_name;  // the text as sent on the line
    };
    const Variant variants[] = {
        {"euc", euc_receive, "EUC-JP"},
        {"jis7", jis7_receive, "ISO-2022-JP"},
        {"jis8", jis8_receive, "ISO-2022-JP"},
    };
    // One JIS row is at most 94 characters, 188 columns, so it covers no more than three screen
    // rows and does not scroll the screen.
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        std::string euc;
        for (auto [a, b] : defined)
            if (a == j1) euc += {static_cast<char>(a | 0x80), static_cast<char>(b | 0x80)};
        // A JIS row without defined characters has nothing to send.
        if (euc.empty()) continue;
        std::string sjis;
        ASSERT_TRUE(iconv_convert("EUC-JP", "SHIFT_JIS", euc, &sjis));
        for (const auto& v : variants) {
            SCOPED_TRACE(v.name);
            SCOPED_TRACE(j1);
            std::string line;
            // For the two JIS codes, iconv puts the escape sequences that switch character sets
            // into the text itself. The code under test has to follow them to draw the right
            // cells.
            ASSERT_TRUE(iconv_convert("EUC-JP", v.iconv_name, euc, &line));
            fresh();
            // The final A marks the end of the text. It must stand right after the last pair,
            // which shows a lost or extra cell, and it must draw as a letter, which shows that the
            // receiver has left kanji mode.
            feed(v.receive, line + "A");
            // 40 characters fill a row of 80 exactly, so the cells run on.
            EXPECT_EQ(cells_from(1, sjis.size() + 1), sjis + "A");
            EXPECT_EQ(vt.kanji_in, 0);
        }
    }
}

TEST_F(ReceiveTest, HalfWidthKatakanaThroughEachCode) {
    std::string euc, jis7 = "\x0e", jis8, expected;
    // The same 63 characters in three forms. For 0xB1, EUC sends 8E B1, 7-bit JIS sends 31 between
    // SO and SI, and 8-bit JIS sends B1 alone.
    for (int k = 0xA1; k <= 0xDF; ++k) {
        euc += {'\x8e', static_cast<char>(k)};
        jis7 += static_cast<char>(k - 0x80);
        jis8 += static_cast<char>(k);
    }
    jis7 += "\x0f";
    ASSERT_TRUE(iconv_convert("EUC-JP", "SHIFT_JIS", euc, &expected));
    // 0xA1 to 0xDF is 63 characters of one byte each in Shift-JIS. With the A behind them they
    // fill 64 columns, so the text stays on one row.
    ASSERT_EQ(expected.size(), 63u);
    struct Case {
        const char* name;
        ReceiveFn receive;
        std::string bytes;
    };
    // Shift-JIS takes the 8-bit JIS bytes unchanged, as half-width katakana have the same
    // single-byte codes in both.
    const Case cases[] = {
        {"euc ss2", euc_receive, euc},
        {"jis7 so/si", jis7_receive, jis7},
        {"jis8", jis8_receive, jis8},
        {"sjis", sjis_receive, jis8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        feed(c.receive, c.bytes + "A");
        EXPECT_EQ(cells_from(1, 64), expected + "A");
        EXPECT_EQ(screen.cursor_col, 64);
    }
}

struct TableCase {
    const char* name;
    ReceiveFn receive;
    std::vector<std::string> blocks;  // received one call each
    std::string cells;                // row 1 from column 0
    int cursor_col;
};

TEST_F(ReceiveTest, ByteTables) {
    // The expected cells are in Shift-JIS whatever the line code. In "euc broken pair: substitute,
    // then CR", x is in column 0 and the substitute in 1 and 2, then CR goes back and y replaces
    // x, leaving the cursor at 1. In "jis7 pending survives designations", 24 waits through both
    // sequences and pairs with 22 to give 82 A0. Literals such as "\x80" "a" are split to keep the
    // letter out of the hex escape.
    const TableCase cases[] = {
        {"sjis pair", sjis_receive, {"\x82\xa0"}, "\x82\xa0", 2},
        {"sjis pair split", sjis_receive, {"\x82", "\xa0"}, "\x82\xa0", 2},
        {"sjis half-width", sjis_receive, {"\xb1"}, "\xb1", 1},
        {"sjis 0xFC is dropped", sjis_receive, {"\xfc\x41"}, "A", 1},
        {"sjis 0xFD-0xFF dropped", sjis_receive, {"\xfd\xfe\xffZ"}, "Z", 1},
        {"sjis 0xA0 is a lead", sjis_receive, {"\xa0\x41"}, "\xa0\x41", 2},
        {"sjis 0xFB is a lead", sjis_receive, {"\xfb\x40"}, "\xfb\x40", 2},
        {"sjis 0x80 no effect", sjis_receive, {"\x80" "a"}, "a", 1},
        {"sjis trail from 0x40 up is not checked", sjis_receive, {"\x82\x7f\x82\xfd"}, "\x82\x7f\x82\xfd", 4},
        {"sjis shifts change nothing", sjis_receive, {"\x0e" "A\x0f" + ESC + "$BB" + ESC + "(BC"}, "ABC", 3},
        {"euc pair", euc_receive, {"\xa4\xa2"}, "\x82\xa0", 2},
        {"euc pair split", euc_receive, {"\xa4", "\xa2"}, "\x82\xa0", 2},
        {"euc broken pair: substitute, then CR", euc_receive, {"x\xa4\x0d" "y"}, "y\x81\xac", 1},
        {"euc broken pair by ESC", euc_receive, {"\xa4" + ESC + "[2Cz"}, "\x81\xac  z", 5},
        {"euc ss2 kana", euc_receive, {"\x8e\xb1"}, "\xb1", 1},
        {"euc ss2 7-bit byte", euc_receive, {"\x8e\x31"}, "\xb1", 1},
        {"euc ss2 split", euc_receive, {"\x8e", "\xb1"}, "\xb1", 1},
        {"euc ss3 pair is one substitute", euc_receive, {"\x8f\xa1\xa1"}, "\x81\xac", 2},
        {"euc 0x80 no effect", euc_receive, {"\x80" "a"}, "a", 1},
        {"euc shifts change nothing", euc_receive, {"\x0e" "A\x0f" + ESC + "$BB" + ESC + "(BC"}, "ABC", 3},
        {"jis7 kanji", jis7_receive, {ESC + "$B\x24\x22" + ESC + "(BA"}, "\x82\xa0" "A", 3},
        {"jis7 any ESC $ is kanji", jis7_receive, {ESC + "$@\x24\x22" + ESC + "(JA"}, "\x82\xa0" "A", 3},
        {"jis7 kana", jis7_receive, {"\x0e\x31\x0f" "1"}, "\xb1" "1", 2},
        {"jis7 bit 7 cleared", jis7_receive, {"\xc1"}, "A", 1},
        {"jis7 pending survives designations", jis7_receive,
         {ESC + "$B\x24" + ESC + "(B" + ESC + "$B\x22\x30\x21"}, "\x82\xa0\x88\x9f", 4},
        {"jis7 pending survives blocks", jis7_receive, {ESC + "$B\x24", "\x22"}, "\x82\xa0", 2},
        {"jis7 space is a kanji byte", jis7_receive, {ESC + "$B\x20\x20"}, "\x80\x9e", 2},
        {"jis7 SO ignored in kanji", jis7_receive, {ESC + "$B\x0e\x24\x22"}, "\x82\xa0", 2},
        {"jis8 half-width", jis8_receive, {"\xb1"}, "\xb1", 1},
        {"jis8 SO swaps halves", jis8_receive, {"\x0e\xb1\x31\x0f\xb1"}, "1\xb1\xb1", 3},
        {"jis8 kana whatever kanji_in", jis8_receive, {ESC + "$B\xb1"}, "\xb1", 1},
        {"jis8 kanji", jis8_receive, {ESC + "$B\x24\x22" + ESC + "(BA"}, "\x82\xa0" "A", 3},
        {"jis8 0xFF dropped", jis8_receive, {"\xff" "a"}, "a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // The blocks of a case follow each other without a restart, so a lead byte at the end of
        // one has to be remembered for the next.
        for (const auto& b : c.blocks) feed(c.receive, b);
        EXPECT_EQ(cells_from(1, c.cells.size()), c.cells);
        // The cells are compared over the expected length alone; the cursor column shows anything
        // drawn beyond it.
        EXPECT_EQ(screen.cursor_col, c.cursor_col);
    }
}

// A byte that cannot be the second byte of a pair ends it: the lead byte
// shows as the substitute (0x81 0xAC, two columns) and the byte acts as
// itself. A two-byte set other than JIS X 0208 shows one substitute per
// character. Each stream must draw the same whether it comes whole, cut in
// two at any byte, or one byte per block.
struct SplitCase {
    const char* name;
    ReceiveFn receive;
    std::string bytes;
    int row;            // where the cells are read and the cursor ends
    std::string cells;  // that row from column 0
    int cursor_col;
    int bold_col = -1;  // a cell drawn after ESC [ 1 m, if any
};

TEST_F(ReceiveTest, BrokenPairsAndUnshownSetsAtEverySplit) {
    // The sequence counts from 1, so 2;80 is row 1, column 79 here. The two-column substitute does
    // not fit there and moves to row 2, which is why these cases look at row 2.
    const std::string to_line_end = ESC + "[2;80H";  // row 1, last column: no room for a pair
    // In the first case "B[" takes columns 0 and 1, and ESC breaks the pair so the substitute
    // takes 2 and 3. The sequence still acts: X is bold in column 4, "]" is plain in 5, and the
    // cursor ends at 6. The Shift-JIS cases mark the lowest second byte: 3F breaks a pair, 40
    // completes one.
    const SplitCase cases[] = {
        {"sjis lead before ESC: the sequence acts", sjis_receive, "B[\x81" + ESC + "[1mX" + ESC + "[m]", 1,
         "B[\x81\xacX]", 6, 4},
        {"sjis lead before CR", sjis_receive, "ab\x81\ry", 1, "yb\x81\xac", 1},
        {"sjis lead before a space", sjis_receive, "\x81 x", 1, "\x81\xac x", 4},
        {"sjis lead before 0x3F", sjis_receive, "\x81?", 1, "\x81\xac?", 3},
        {"sjis lead before 0x40 pairs", sjis_receive, "\x81@", 1, "\x81@", 2},
        {"sjis lead before DEL pairs", sjis_receive, "\x81\x7fx", 1, "\x81\x7fx", 3},
        {"sjis lead at the line end before ESC", sjis_receive, to_line_end + "\x81" + ESC + "[2Cz", 2,
         "\x81\xac  z", 5},
        {"euc lead before ESC", euc_receive, "\xa4" + ESC + "[1mX" + ESC + "[m]", 1, "\x81\xacX]", 4, 2},
        {"euc lead before 0xA0", euc_receive, "\xa4\xa0" "A", 1, "\x81\xac" "A", 3},
        {"euc lead before 0xA1 pairs", euc_receive, "\xa4\xa1" "A", 1, "\x82\x9f" "A", 3},
        {"euc lead before ASCII", euc_receive, "\xa4" "A", 1, "\x81\xac" "A", 3},
        {"euc lead before SS2", euc_receive, "\xa4\x8e\xb1", 1, "\x81\xac\xb1", 3},
        {"euc lead before 8-bit CSI", euc_receive, "\xa4\x9b" "2Cz", 1, "\x81\xac  z", 5},
        {"euc lead at the line end before ESC", euc_receive, to_line_end + "\xa4" + ESC + "[2Cz", 2, "\x81\xac  z", 5},
        {"euc lead at the line end before 0xA0", euc_receive, to_line_end + "\xa4\xa0z", 2, "\x81\xacz", 3},
        {"euc JIS X 0212 is one substitute", euc_receive, "\x8f\xb0\xa1" "A", 1, "\x81\xac" "A", 3},
        {"euc JIS X 0212 then JIS X 0208", euc_receive, "\x8f\xb0\xa1\xb0\xa1", 1, "\x81\xac\x88\x9f", 4},
        {"euc broken JIS X 0212", euc_receive, "\x8f\xb0" + ESC + "[2Cz", 1, "\x81\xac  z", 5},
        {"euc SS3 before ASCII", euc_receive, "\x8f" "A", 1, "A", 1},
        {"euc SS3 before 0xA0", euc_receive, "\x8f\xa0" "A", 1, "A", 1},
        {"euc SS3 before ESC", euc_receive, "\x8f" + ESC + "[2Cz", 1, "  z", 3},
        {"jis7 JIS X 0212, one substitute per character", jis7_receive,
         ESC + "$(D0!0\"" + ESC + "(BA", 1, "\x81\xac\x81\xac" "A", 5},
        {"jis7 JIS X 0212 with bit 7 set", jis7_receive, ESC + "$(D\xb0\xa1", 1, "\x81\xac", 2},
        {"jis7 GB 2312", jis7_receive, ESC + "$A0!", 1, "\x81\xac", 2},
        {"jis7 JIS X 0213", jis7_receive, ESC + "$(Q0!", 1, "\x81\xac", 2},
        {"jis7 JIS X 0208, long form", jis7_receive, ESC + "$(B0!", 1, "\x88\x9f", 2},
        {"jis7 waiting byte drawn in the set in use", jis7_receive, ESC + "$(D0" + ESC + "$B!", 1, "\x88\x9f", 2},
        {"jis8 JIS X 0212 is one substitute", jis8_receive, ESC + "$(D0!" + ESC + "(B\xb1", 1, "\x81\xac\xb1", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&](const char* how) {
            SCOPED_TRACE(how);
            EXPECT_EQ(cells_from(c.row, c.cells.size()), c.cells);
            // Catches cells drawn to the right of the expected text, which the comparison above
            // does not reach.
            EXPECT_EQ(row_chars(c.row).size(), c.cells.size());
            EXPECT_EQ(screen.cursor_row, c.row);
            EXPECT_EQ(screen.cursor_col, c.cursor_col);
            // A sequence cut by a block boundary must be finished by now; a parser still inside
            // one would swallow the text that follows.
            EXPECT_EQ(vt.state, vt_ground);
            if (c.bold_col >= 0) {
                // The attribute lies above the low byte. The bold cell must differ from its right
                // neighbour, and that neighbour must match column 0, so the bold both began and
                // ended where it should.
                EXPECT_NE(cell(c.row, c.bold_col) >> 8, cell(c.row, c.bold_col + 1) >> 8);
                EXPECT_EQ(cell(c.row, c.bold_col + 1) >> 8, cell(c.row, 0) >> 8);
            }
        };
        fresh();
        feed(c.receive, c.bytes);
        check("whole");
        // Starts at 1 and stops before the size, so both parts hold at least one byte and each cut
        // between two bytes is tried.
        for (size_t k = 1; k < c.bytes.size(); ++k) {
            SCOPED_TRACE(k);
            fresh();
            feed(c.receive, c.bytes.substr(0, k));
            feed(c.receive, c.bytes.substr(k));
            check("in two");
        }
        fresh();
        for (char b : c.bytes) feed(c.receive, std::string(1, b));
        check("one byte per block");
    }
}

TEST_F(ReceiveTest, JisSevenEscapeFromBitSevenMovesTheCursor) {
    // With bit 7 cleared, 0x9B is 0x1B, the escape byte, and the "[" in the text completes the
    // sequence. Position 3;5 counts from 1, so x lands in row 2, column 4, and the cursor moves on
    // to 5.
    feed(jis7_receive, "ab\x9b[3;5Hx");
    EXPECT_EQ(screen.cursor_row, 2);
    EXPECT_EQ(screen.cursor_col, 5);
    EXPECT_EQ(cell(2, 4) & 0xFF, 'x');
}

TEST_F(ReceiveTest, EightBitCsiErasesInEucAndJis8) {
    for (ReceiveFn receive : {euc_receive, jis8_receive}) {
        fresh();
        // Here 0x9B alone opens the sequence, with no "[" after it. Erasing the screen leaves the
        // cursor where it was, in column 5.
        feed(receive, "hello\x9b" "2J");
        EXPECT_EQ(row_chars(1), "");
        EXPECT_EQ(screen.cursor_col, 5);
    }
    fresh();
    feed(sjis_receive, "hello\x9b" "2J");  // a lead byte in Shift-JIS
    EXPECT_EQ(row_chars(1).substr(0, 5), "hello");
}

TEST_F(ReceiveTest, EightBitIndexAndReverseIndex) {
    for (ReceiveFn receive : {euc_receive, jis8_receive}) {
        fresh();
        // 0x84 and 0x85 both go down one row and keep the column, and 0x8D goes up one. So c is at
        // row 2, column 2, d at row 3, column 3, and e back on row 2 at column 4.
        feed(receive, "ab\x84" "c\x85" "d\x8d" "e");
        EXPECT_EQ(row_chars(1), "ab");
        EXPECT_EQ(row_chars(2), "  c e");
        EXPECT_EQ(row_chars(3), "   d");
    }
}

TEST_F(ReceiveTest, ResetInTheMiddleOfAKanjiRun) {
    // Leaves the receiver in kanji mode with half a character waiting. The reset must drop both,
    // or A would be taken as a second byte. It keeps the screen and the cursor, so the later
    // letters join the same row.
    feed(jis7_receive, ESC + "$B\x24");
    emulation_reset();
    feed(jis7_receive, "AB");
    EXPECT_EQ(row_chars(1), "AB");
    feed(euc_receive, "\xa4");
    emulation_reset();
    feed(euc_receive, "C");
    EXPECT_EQ(row_chars(1), "ABC");
    feed(sjis_receive, "\x82");
    emulation_reset();
    feed(sjis_receive, "D");
    EXPECT_EQ(row_chars(1), "ABCD");
}

TEST_F(ReceiveTest, WideCharacterWrapsAtTheLineEnd) {
    screen.cursor_row = 1;
    // One column is left, so the pair moves to the next row whole and column 79 stays blank.
    screen.cursor_col = 79;
    feed(euc_receive, "\xa4\xa2");
    EXPECT_EQ(cell(1, 79) & 0xFF, ' ');
    EXPECT_EQ(cells_from(2, 2), "\x82\xa0");
    EXPECT_EQ(screen.cursor_row, 2);
    EXPECT_EQ(screen.cursor_col, 2);
}

}  // namespace
