// The VT100 parser: states, sequence registers and their limits, dispatch of
// final bytes, and sequences split across receive calls.
#include <climits>
#include <random>

#include "emulation/vt_actions.h"
#include "tests/unit/emu_fixture.h"

namespace {

const std::string ESC = "\x1b";

// The tests here work on the global vt, screen and key_state, so each case calls start before it
// feeds bytes, or relies on the fixture's own set-up.
class ParserTest : public EmulationTest {};

// The cursor fields count from 0, while the sequences count from 1: ESC [3;5H goes to row 2,
// column 4, and the X drawn there leaves the cursor at column 5.
struct ScreenCase {
    const char* name;
    std::string bytes;
    // Rows below the last one given are not compared, so an empty string is needed for each blank
    // row above a filled one.
    std::vector<std::string> top_rows;  // rows 0.. as far as given
    int cursor_row;
    int cursor_col;
};

TEST_F(ParserTest, BytesGiveScreenAndCursor) {
    // Where a control byte or a limit ends a sequence, its remaining bytes are drawn as text. In
    // "ab" ESC [1 CR 0H the carriage return is carried out, the CSI is dropped, and "0H"
    // overwrites "ab". In the nine-parameter case the eighth semicolon ends the sequence, which
    // leaves "9mX" on the screen. In the last case both counts are held to the 6 × 10 screen, so X
    // lands in column 9 and the cursor reads 10, a full line that has not wrapped yet.
    const ScreenCase cases[] = {
        {"CUP row;col", ESC + "[3;5HX", {"", "", "    X"}, 2, 5},
        {"CUP empty row", ESC + "[;5HX", {"    X"}, 0, 5},
        {"CUP home", ESC + "[4;4H" + ESC + "[HX", {"X"}, 0, 1},
        {"CR inside CSI ends it", "ab" + ESC + "[1\r0H", {"0H"}, 0, 2},
        {"LF inside CSI ends it", ESC + "[1\n0H", {"", "0H"}, 1, 2},
        {"BS inside CSI ends it", "ab" + ESC + "[\b5C", {"a5C"}, 0, 3},
        {"ESC restarts escape", ESC + ESC + "[BX", {"", "X"}, 1, 1},
        {"ESC inside CSI restarts", ESC + "[3" + ESC + "[2BX", {"", "", "X"}, 2, 1},
        {"ninth parameter abandons", ESC + "[1;2;3;4;5;6;7;8;9mX", {"9mX"}, 0, 3},
        {"private set mode ignored", ESC + "[?7h" + ESC + "[20hX", {"X"}, 0, 1},
        {"CSI S saves, CSI u restores", ESC + "[3;3H" + ESC + "[S" + ESC + "[H" + ESC + "[uX",
         {"", "", "  X"}, 2, 3},
        {"CSI s does nothing", ESC + "[3;3H" + ESC + "[s" + ESC + "[H" + ESC + "[uX", {"X"}, 0, 1},
        {"ESC 7 / ESC 8", ESC + "[2;4H" + ESC + "7" + ESC + "[H" + ESC + "8X", {"", "   X"}, 1, 4},
        {"NEL keeps the column", "ab" + ESC + "EX", {"ab", "  X"}, 1, 3},
        {"IND", "ab" + ESC + "DX", {"ab", "  X"}, 1, 3},
        {"RI at top scrolls down", "ab" + ESC + "MX", {"  X", "ab"}, 0, 3},
        {"ESC # 8 and ESC = consumed", ESC + "#8" + ESC + "=X", {"X"}, 0, 1},
        {"DEL in CSI is a final", ESC + "[2\x7fX", {"X"}, 0, 1},
        {"DEL after ESC ends it", ESC + "\x7fX", {"X"}, 0, 1},
        {"8-bit byte ends CSI", ESC + "[2\xa1J", {"J"}, 0, 1},
        {"unknown finals ignored", ESC + "[2E" + ESC + "[5G" + ESC + "[P" + ESC + "[c" + ESC + "[gX",
         {"X"}, 0, 1},
        {"VT and FF do not move", "a\x0b\x0c" "b", {"ab"}, 0, 2},
        {"CSI with 7 intermediates acts", "\n\n" + ESC + "[!!!!!!!AX", {"", "X"}, 1, 1},
        {"8th CSI intermediate abandons", ESC + "[!!!!!!!!AX", {"AX"}, 0, 2},
        {"8th ESC intermediate abandons", ESC + "(!!!!!!!X", {"X"}, 0, 1},
        {"ESC c sets the display up again", "ab" + ESC + "cX", {"", "X"}, 1, 1},
        {"huge count saturates", ESC + "[99999999999;99999999999HX", {"", "", "", "", "", "         X"}, 5, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new 6 × 10 screen for each case keeps the cursor, the saved cursor and the parser
        // state of one case out of the next.
        start(6, 10);
        feed(sjis_receive, c.bytes);
        for (size_t r = 0; r < c.top_rows.size(); ++r) EXPECT_EQ(row_chars(static_cast<int>(r)), c.top_rows[r]) << "row " << r;
        EXPECT_EQ(screen.cursor_row, c.cursor_row);
        EXPECT_EQ(screen.cursor_col, c.cursor_col);
        // Each stream ends with its sequence finished or abandoned, so a state other than ground
        // means that the parser still waits for bytes and would swallow the next text.
        EXPECT_EQ(vt.state, vt_ground);
    }
}

// These checks read the registers after the final byte, so the parser has to leave them as they
// were at dispatch. A parameter the host left out reads 0, and the count tells it from one that
// was sent: ESC [H gives count 0, ESC [5H count 1 and ESC [;5H count 2.
TEST_F(ParserTest, ParameterRegisters) {
    struct Case {
        std::string bytes;
        int count;
        std::vector<int32_t> params;
    };
    // The eight-parameter case fills all eight registers but counts only 7, since the count stops
    // one short of the register array. Digits that would pass INT32_MAX stay at that value:
    // 2147483648 reads as 2147483647, and the semicolon after a saturated number still opens a
    // fresh register, here with 3.
    const Case cases[] = {
        {ESC + "[H", 0, {0, 0}},
        {ESC + "[5H", 1, {5, 0}},
        {ESC + "[;5H", 2, {0, 5}},
        {ESC + "[12;34H", 2, {12, 34}},
        {ESC + "[1;2;3;4;5;6;7;8m", 7, {1, 2, 3, 4, 5, 6, 7, 8}},
        {ESC + "[?25l", 1, {25}},
        {ESC + "[2147483647A", 1, {INT32_MAX}},
        {ESC + "[2147483648A", 1, {INT32_MAX}},
        {ESC + "[99999999999999999999;3H", 2, {INT32_MAX, 3}},
    };
    for (const auto& c : cases) {
        // The leading ESC is cut off so that a failure message prints readable text.
        SCOPED_TRACE(c.bytes.substr(1));
        start(6, 10);
        feed(sjis_receive, c.bytes);
        EXPECT_EQ(vt.param_count, c.count);
        for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(vt.params[i], c.params[i]) << "param " << i;
    }
}

TEST_F(ParserTest, SgrAppliesOnlySevenOfEightParameters) {
    // A value of its own for entry 7 makes the result tell which parameter was applied last. The 8
    // sits in its register but lies beyond the count of 7, so it must not change the attribute.
    colour_table[7] = 0x70;
    feed(sjis_receive, ESC + "[1;2;3;4;5;6;7;8m");
    EXPECT_EQ(screen.current_attribute, colour_table[7]);
}

TEST_F(ParserTest, DesignationsSetAndClearKanji) {
    struct Case {
        std::string bytes;
        int kanji;
    };
    const Case cases[] = {
        {ESC + "$B", kanji_jis0208},
        {ESC + "$@", kanji_jis0208},
        {ESC + "$(B", kanji_jis0208},
        {ESC + "$(D", kanji_not_shown},  // JIS X 0212
        {ESC + "$A", kanji_not_shown},   // GB 2312
        {ESC + "$(D" + ESC + "$B", kanji_jis0208},
        {ESC + "$(D" + ESC + "(B", 0},
        {ESC + "$B" + ESC + "(J", 0},
        {ESC + "$B" + ESC + "(B", 0},
        {ESC + "$B" + ESC + "(I", 0},
        {ESC + "$B" + ESC + ")0", 1},
        {ESC + ")0", 0},
        {ESC + "$!!!!!!B", 1},
        {ESC + "$!!!!!!!B", 0},  // eighth intermediate: abandoned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        start(6, 10);
        feed(sjis_receive, c.bytes);
        EXPECT_EQ(vt.kanji_in, c.kanji);
    }
}

TEST_F(ParserTest, ResetClearsStateButKeepsScreen) {
    // The stream stops in the middle of a CSI with the parameter 3 collected, after switching
    // kanji on and shifting to kana, so each of these has something to lose at the reset.
    feed(sjis_receive, "ab" + ESC + "$B" + "\x0e" + ESC + "[3");
    key_state.pending = key_lead_waits;
    key_state.lead = 0x82;
    key_state.shift = key_shift_kana;
    emulation_reset();
    EXPECT_EQ(vt.state, 0);
    EXPECT_EQ(vt.kanji_in, 0);
    EXPECT_EQ(vt.kana_shift, 0);
    EXPECT_EQ(key_state.pending, 0);
    EXPECT_EQ(key_state.lead, 0);
    EXPECT_EQ(key_state.shift, 0);
    EXPECT_EQ(row_chars(0), "ab");
    EXPECT_EQ(screen.cursor_col, 2);
    // Had the CSI survived, this A would be its final byte and move the cursor up instead of being
    // drawn after "ab".
    feed(sjis_receive, "A");  // the "3" of the broken sequence is gone
    EXPECT_EQ(row_chars(0), "abA");
}

// Every split of a stream into two blocks, and one byte per block, must
// draw exactly what the stream draws in one block.
TEST_F(ParserTest, SplitAtEveryBytePosition) {
    struct Case {
        const char* name;
        ReceiveFn receive;
        std::string bytes;
    };
    // String literals are broken after some hex escapes because such an escape takes in every hex
    // digit that follows: "\x9b" directly followed by 3 would be read as one longer number. The
    // streams hold two-byte characters, shifts and sequences, so that splits fall inside each of
    // them. Some lead bytes are followed by a control or an escape, and the jis7 stream ends on a
    // lead byte whose second half never comes.
    const Case cases[] = {
        {"sjis", sjis_receive,
         "ab" + ESC + "[3;2H\x82\xa0" + ESC + "[1;7m\xb1" + ESC + "[2A" + ESC + "7x" + ESC + "8" + ESC + "[K"},
        {"sjis erase", sjis_receive, "abcdefghij" + ESC + "[2;1Hxy" + ESC + "[2J" + ESC + "[5;5Hq"},
        {"euc", euc_receive, "a\xa4\xa2\x8e\xb1" + ESC + "[2;2H\xa4\x0d" "b\x9b" "3;1Hz\x8e\x31"},
        {"jis7", jis7_receive, "a" + ESC + "$B\x24\x22" + ESC + "(B\x0e\x31\x0f" + ESC + "[3;3Hk" + ESC + "$B\x30" + ESC + "(B" + ESC + "$B\x21"},
        {"jis8", jis8_receive, "\xb1\x0e\xb1\x31\x0f" + ESC + "$B\x24\x22" + ESC + "(J\x9b" "2;1Hx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(6, 10);
        feed(c.receive, c.bytes);
        // The undivided stream supplies the expected values, so this test checks consistency
        // between block sizes and not whether the drawing itself is right.
        const auto whole = all_rows();
        const int row = screen.cursor_row, col = screen.cursor_col;
        const int kanji = vt.kanji_in, kana = vt.kana_shift;
        // Starting at 1 and stopping before the size keeps both blocks non-empty; a stream of 10
        // bytes gives 9 splits.
        for (size_t k = 1; k < c.bytes.size(); ++k) {
            SCOPED_TRACE(k);
            start(6, 10);
            feed(c.receive, c.bytes.substr(0, k));
            feed(c.receive, c.bytes.substr(k));
            EXPECT_EQ(all_rows(), whole);
            EXPECT_EQ(screen.cursor_row, row);
            EXPECT_EQ(screen.cursor_col, col);
            EXPECT_EQ(vt.kanji_in, kanji);
            EXPECT_EQ(vt.kana_shift, kana);
        }
        start(6, 10);
        for (char b : c.bytes) feed(c.receive, std::string(1, b));
        EXPECT_EQ(all_rows(), whole);
        EXPECT_EQ(screen.cursor_row, row);
        EXPECT_EQ(screen.cursor_col, col);
    }
}

// Host bytes of any kind, sequences with huge or many parameters among them,
// never take the cursor, the region or the parser's registers out of range.
TEST_F(ParserTest, RandomInputStaysInRange) {
    static const char* const pieces[] = {"\x1b[", "\x1b", ";", "9999999999", "7", "\x9b", "\x8e", "\x82",
                                         "\x1b$B", "\x1b(B", "\x0e", "\x0f", "\r\n", "\b", "\t", "!"};
    const ReceiveFn codes[] = {sjis_receive, euc_receive, jis7_receive, jis8_receive};
    const std::pair<int, int> sizes[] = {{2, 3}, {6, 10}, {25, 80}};
    std::mt19937 rng(12345);
    for (ReceiveFn receive : codes)
        for (auto [rows, cols] : sizes) {
            // The screen is set up once per code and size, not per block, so a sequence or
            // character cut off at the end of one block goes on in the next.
            start(rows, cols);
            for (int block = 0; block < 40; ++block) {
                std::string bytes;
                while (bytes.size() < 300) {
                    // One draw in three adds a whole piece. Of the others, one in three is any
                    // byte at all and the rest lie from 0x40 to 0x7E, the range of final bytes, so
                    // that open sequences are often completed. A piece can carry the block a
                    // little past 300 bytes.
                    if (rng() % 3 == 0)
                        bytes += pieces[rng() % std::size(pieces)];
                    else
                        bytes += static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 0x40 + rng() % 0x3F);
                }
                feed(receive, bytes);
                screen_flush();
                ASSERT_GE(screen.cursor_row, 0);
                ASSERT_LT(screen.cursor_row, screen.rows);
                ASSERT_GE(screen.cursor_col, 0);
                // The column may equal the number of columns, which is how a full line waiting to
                // wrap is stored; the row has no such extra value. The saved column below may hold
                // it too, as it is copied from the cursor.
                ASSERT_LE(screen.cursor_col, screen.cols);
                ASSERT_GE(screen.scroll_top, 0);
                ASSERT_LE(screen.scroll_top, screen.scroll_bottom);
                ASSERT_LT(screen.scroll_bottom, screen.rows);
                ASSERT_LT(screen.saved_cursor_row, screen.rows);
                ASSERT_LE(screen.saved_cursor_col, screen.cols);
                ASSERT_GE(vt.state, 0);
                ASSERT_LE(vt.state, vt_third_set_byte);
                ASSERT_GE(vt.param_count, 0);
                // The parameter count stays below its limit because it also names the register
                // being filled, while the intermediate count may reach its own limit.
                ASSERT_LT(vt.param_count, vt_max_params);
                ASSERT_LE(vt.inter_count, vt_max_inters);
                // A parameter that overflowed instead of saturating would show up as a negative
                // number.
                for (int32_t p : vt.params) ASSERT_GE(p, 0);
            }
        }
}

// A table of actions that records its calls: what the parser hands each
// action, with nothing drawn.
std::string calls;

// Calls are joined with " | " and arguments with blanks, so one string comparison checks names,
// arguments and order: cursor_up with 5 and then cursor_down with 0 give "cursor_up 5 |
// cursor_down 0".
void record(const std::string& what, std::initializer_list<int> args = {}) {
    calls += calls.empty() ? "" : " | ";
    calls += what;
    for (int a : args) calls += " " + std::to_string(a);
}

// The lambdas capture nothing and write to the string at namespace scope, which is why a test has
// to clear that string before it feeds.
const VtActions recording_actions = {
    .bell = [] { record("bell"); },
    .backspace = [] { record("backspace"); },
    .tab = [] { record("tab"); },
    .carriage_return = [] { record("carriage_return"); },
    .index = [] { record("index"); },
    .reverse_index = [] { record("reverse_index"); },
    .cursor_up = [](int n) { record("cursor_up", {n}); },
    .cursor_down = [](int n) { record("cursor_down", {n}); },
    .cursor_forward = [](int n) { record("cursor_forward", {n}); },
    .cursor_back = [](int n) { record("cursor_back", {n}); },
    .cursor_position = [](int row, int col) { record("cursor_position", {row, col}); },
    .erase_display = [](int mode) { record("erase_display", {mode}); },
    .erase_line = [](int mode) { record("erase_line", {mode}); },
    .insert_lines = [](int n) { record("insert_lines", {n}); },
    .delete_lines = [](int n) { record("delete_lines", {n}); },
    .set_attributes =
        [](const int32_t* p, int n) {
            // The number of parameters is known only at run time and cannot form an initializer
            // list, so the name is recorded first and the values are appended after it. With n of
            // 0 the name stands alone.
            record("set_attributes");
            for (int i = 0; i < n; ++i) calls += " " + std::to_string(p[i]);
        },
    .status_report = [](int request) { record("status_report", {request}); },
    .set_region = [](int top, int bottom) { record("set_region", {top, bottom}); },
    .save_cursor = [] { record("save_cursor"); },
    .restore_cursor = [] { record("restore_cursor"); },
    .full_reset = [] { record("full_reset"); },
};

class ActionTableTest : public ParserTest {
protected:
    // The base set-up runs first and the table is replaced after it; the tear-down goes the other
    // way round. The table pointer is part of the global parser state, so leaving the recorder in
    // place would keep later tests from drawing.
    void SetUp() override {
        ParserTest::SetUp();
        vt.actions = &recording_actions;
    }
    void TearDown() override {
        vt.actions = &vt100_actions;
        ParserTest::TearDown();
    }
};

// Every control and sequence reaches the action of the table in use, with
// the parameters as sent (0 where the host left one out); the screen stays
// as it was.
TEST_F(ActionTableTest, EachSequenceCallsItsActionWithItsParameters) {
    struct Case {
        ReceiveFn receive;
        std::string bytes;
        std::string calls;
    };
    // ESC [m hands over no parameters, while ESC [;m hands over two zeros. The last case expects
    // an empty string: private modes, unused finals and ESC # are consumed without any call.
    const Case cases[] = {
        {sjis_receive, "\a\b\t\n\r", "bell | backspace | tab | index | carriage_return"},
        {sjis_receive, ESC + "D" + ESC + "E" + ESC + "M", "index | index | reverse_index"},
        {jis8_receive, "\x84\x85\x8d", "index | index | reverse_index"},
        {sjis_receive, ESC + "[5A" + ESC + "[B" + ESC + "[0C" + ESC + "[12D",
         "cursor_up 5 | cursor_down 0 | cursor_forward 0 | cursor_back 12"},
        {sjis_receive, ESC + "[3;7H" + ESC + "[;7f" + ESC + "[H" + ESC + "[9H",
         "cursor_position 3 7 | cursor_position 0 7 | cursor_position 0 0 | cursor_position 9 0"},
        {sjis_receive, ESC + "[2J" + ESC + "[J" + ESC + "[1K" + ESC + "[K",
         "erase_display 2 | erase_display 0 | erase_line 1 | erase_line 0"},
        {sjis_receive, ESC + "[4L" + ESC + "[M", "insert_lines 4 | delete_lines 0"},
        {sjis_receive, ESC + "[1;4;7m" + ESC + "[m" + ESC + "[;m", "set_attributes 1 4 7 | set_attributes | set_attributes 0 0"},
        {sjis_receive, ESC + "[1;2;3;4;5;6;7;8m", "set_attributes 1 2 3 4 5 6 7"},
        {sjis_receive, ESC + "[6n" + ESC + "[n", "status_report 6 | status_report 0"},
        {sjis_receive, ESC + "[2;9r" + ESC + "[r" + ESC + "[5r", "set_region 2 9 | set_region 0 0 | set_region 5 0"},
        {sjis_receive, ESC + "[S" + ESC + "[u" + ESC + "7" + ESC + "8" + ESC + "c",
         "save_cursor | restore_cursor | save_cursor | restore_cursor | full_reset"},
        {euc_receive, "\x9b" "2;3H", "cursor_position 2 3"},
        {jis7_receive, "\x9b[4A", "cursor_up 4"},
        {sjis_receive, ESC + "[?25h" + ESC + "[20l" + ESC + "[s" + ESC + "[2E" + ESC + "#8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        start(6, 10);  // a reset keeps the table in use
        calls.clear();
        feed(c.receive, c.bytes);
        // The plain name is the recording at namespace scope and the member is what the case
        // expects.
        EXPECT_EQ(calls, c.calls);
        // The streams hold no printable text outside their sequences, so any character on the
        // screen is a piece of a sequence that was taken for text.
        EXPECT_EQ(all_rows(), std::vector<std::string>(6, ""));
        EXPECT_EQ(vt.state, vt_ground);
    }
}

}  // namespace
