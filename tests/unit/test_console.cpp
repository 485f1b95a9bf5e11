/*
 * Drives the console calls against an in-memory screen and compares the resulting cells, sizes,
 * cursor, keys and beeps with exact expectations. The tests act through the vio_, kbd_ and print
 * calls and look at the outcome through the memconsole helpers, which also stand in for the user
 * by queueing keys or resizing the window. This state is global, so a fresh 5 x 10 screen is
 * selected before a test and again between table cases. One table of fills serves two tests, so a
 * new entry has to hold for the string writers as well as for both fills.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace {

class Console : public ::testing::Test {
protected:
    void SetUp() override { console_use_memory(5, 10); }
    // A bar follows each row, so with 10 columns the cell (r, c) is at index r * 11 + c; the test
    // of the fill with words counts on that.
    static std::string rows_text() {
        std::string s;
        for (int r = 0; r < 5; ++r) s += memconsole::row_text(r) + "|";
        return s;
    }
};

struct FillCase {
    const char* name;
    int row, col;
    size_t count;
    const char* want;
};

// Writes of count cells from (row, col) on a 5 x 10 screen: the cells they
// leave, a row each.
const FillCase fill_cases[] = {
    {"within a row", 1, 2, 3, "          |  xxx     |          |          |          |"},
    {"across a line end", 0, 8, 4, "        xx|xx        |          |          |          |"},
    {"stops at the end", 4, 7, 100, "          |          |          |          |       xxx|"},
    {"a whole row", 2, 0, 10, "          |          |xxxxxxxxxx|          |          |"},
    {"nothing", 2, 3, 0, "          |          |          |          |          |"},
    {"start past the last row", 5, 0, 3, "          |          |          |          |          |"},
    {"start past the last column", 0, 10, 3, "          |          |          |          |          |"},
    {"negative start", -1, 3, 3, "          |          |          |          |          |"},
    {"huge count", 0, 0, size_t(-1), "xxxxxxxxxx|xxxxxxxxxx|xxxxxxxxxx|xxxxxxxxxx|xxxxxxxxxx|"},
};

TEST_F(Console, DirectWritesRunAcrossLinesAndStopAtTheEndOfTheScreen) {
    for (const FillCase& c : fill_cases) {
        SCOPED_TRACE(c.name);
        // Kind 0 repeats one cell, 1 writes characters under one attribute, 2 writes ready cells
        // and takes their length in bytes, hence the * 2.
        for (int kind = 0; kind < 3; ++kind) {
            // Without a new screen, cells left by the previous writer could pass for this one's.
            console_use_memory(5, 10);
            // A string of size_t(-1) cannot be allocated; 100 is already twice the 50 cells of the
            // screen.
            std::string text(std::min<size_t>(c.count, 100), 'x');
            std::vector<uint16_t> cells(text.size(), 0x0778);
            if (kind == 0) vio_wrt_n_cell(0x0778, c.count, c.row, c.col);
            if (kind == 1) vio_wrt_char_str_att(text.data(), text.size(), c.row, c.col, 0x07);
            if (kind == 2) vio_wrt_cell_str(cells.data(), cells.size() * 2, c.row, c.col);
            // In the huge case the string writers were given 100 cells, not c.count, so only the
            // fill is compared there. A count of exactly 100 is still compared for all three.
            if (kind != 0 && c.count > 100) continue;
            EXPECT_EQ(rows_text(), c.want) << "writer " << kind;
        }
    }
}

// The fill with words writes the same cells as the 16-bit fill, the word
// given in each of them (seen as it is, through the flip) and in no other,
// and moves the stamp when it left a held word other than 0.
TEST_F(Console, FillWithWordsWritesAndStampsOnlyItsCells) {
    const uint64_t flip = uint64_t{1} << 45, word = uint64_t{0x1234} << 48 | 0x4E00;
    for (const FillCase& c : fill_cases)
        for (uint64_t held : {uint64_t{0}, word, flip})
            for (bool flipped : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " held " + std::to_string(held) + (flipped ? " flipped" : ""));
                console_use_memory(5, 10);
                console_use_ext(true);
                console_ext_flip(flipped ? flip : 0);
                // Taken after the flip is set, so a different stamp below comes from the fill
                // alone.
                const uint64_t stamp = vio_ext_stamp();
                vio_wrt_n_cell_ext(0x0778, held, c.count, c.row, c.col);
                EXPECT_EQ(rows_text(), c.want);
                const std::string want = c.want;
                size_t written = 0;
                for (int r = 0; r < 5; ++r)
                    for (int col = 0; col < 10; ++col) {
                        // Row 1, column 2 is index 1 * 11 + 2 = 13, the first x of "within a row".
                        const bool in = want[static_cast<size_t>(r) * 11 + col] == 'x';
                        written += in;
                        // A written cell reads as the held word with the flip bit inverted: held 0
                        // reads as the flip bit, and held flip reads as 0. A cell that was not
                        // written reads 0 even while the flip is on.
                        EXPECT_EQ(memconsole::ext_cell(r, col), in ? held ^ (flipped ? flip : 0) : 0)
                            << "row " << r << " col " << col;
                    }
                // Nothing is asserted about the stamp when no cell was written or the held word
                // was 0.
                if (written > 0 && held != 0) {
                    EXPECT_NE(vio_ext_stamp(), stamp);
                }
            }
}

TEST_F(Console, ReadsReportWhatTheyRead) {
    vio_wrt_char_str_att("abcdefghij", 10, 4, 0, 0x1E);
    char chars[20];
    // The length goes in as the room available and comes back as the amount read: 20 are asked
    // for, but only 4 cells remain from column 6. It must be set again before the next read.
    size_t n = sizeof chars;
    vio_read_char_str(chars, &n, 4, 6);
    EXPECT_EQ(std::string(chars, n), "ghij");
    uint16_t cells[8];
    size_t bytes = sizeof cells;
    vio_read_cell_str(cells, &bytes, 4, 8);
    // Two cells remain from column 8, and the length counts bytes: 2 * 2 = 4.
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(cells[0], 0x1E69);
    n = sizeof chars;
    vio_read_char_str(chars, &n, 5, 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(Console, ScrollUpMovesTheRectangleOnlyAndClipsItsCorners) {
    // The attribute is the row number, so a cell shows which row it came from after the scroll.
    for (int r = 0; r < 5; ++r) vio_wrt_char_str_att("0123456789", 10, r, 0, static_cast<uint8_t>(r));
    // Rows 1 to 3 and columns 2 to 4, both ends included, move up one line; the line that falls
    // free is filled with 0x072E, a '.'.
    vio_scroll_up(1, 2, 3, 4, 1, 0x072E);
    EXPECT_EQ(memconsole::row_text(1), "0123456789");
    EXPECT_EQ(memconsole::cell(1, 2), 0x0232);  // row 2's cell moved up
    EXPECT_EQ(memconsole::row_text(3), "01...56789");
    EXPECT_EQ(memconsole::cell(3, 5), 0x0335);
    // Corners and line count far past the screen are cut to it, which blanks all 5 rows.
    vio_scroll_up(0, 0, 65535, 65535, 65535, 0x0720);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(memconsole::row_text(r), std::string(10, ' '));
}

TEST_F(Console, SetModeKeepsCellsThatFitAndRefusesImpossibleSizes) {
    vio_wrt_char_str_att("abc", 3, 1, 7, 0x07);
    // VioMode takes columns first, then rows: this is 8 rows of 20.
    ASSERT_EQ(vio_set_mode(VioMode{20, 8}), 0);
    VioMode m;
    vio_get_mode(&m);
    EXPECT_EQ(m.rows, 8);
    EXPECT_EQ(m.cols, 20);
    size_t length = 0;
    vio_get_buf(&length);
    EXPECT_EQ(length, 8u * 20 * 2);
    // The text stays at row 1, column 7 although a row now spans 20 cells instead of 10.
    EXPECT_EQ(memconsole::row_text(1).substr(7, 3), "abc");
    EXPECT_EQ(memconsole::row_text(7), std::string(20, ' '));

    for (VioMode bad : {VioMode{1, 5}, VioMode{5, 1}, VioMode{0, 0}, VioMode{-3, 5}, VioMode{65536, 2},
                        VioMode{2, 65536}}) {
        EXPECT_NE(vio_set_mode(bad), 0) << bad.cols << "x" << bad.rows;
    }
    // Rows come first here, unlike in VioMode. The limit itself is still accepted: 11 rows fail,
    // 10 pass.
    memconsole::refuse_modes_above(10, 30);
    EXPECT_NE(vio_set_mode(VioMode{30, 11}), 0);
    EXPECT_EQ(vio_set_mode(VioMode{30, 10}), 0);
    vio_get_mode(&m);
    EXPECT_EQ(m.rows, 10);
}

TEST_F(Console, AResizedWindowBecomesTheModeUnlessTooSmall) {
    memconsole::set_size(1, 40);
    VioMode m;
    vio_get_mode(&m);
    EXPECT_EQ(m.rows, 5);
    memconsole::set_size(7, 12);
    vio_get_mode(&m);
    EXPECT_EQ(m.rows, 7);
    EXPECT_EQ(m.cols, 12);
}

TEST_F(Console, AKeptSizeLetsTheWindowChangeWaitUntilTheKeepEnds) {
    vio_wrt_char_str_att("abc", 3, 4, 0, 0x07);
    // While the size is kept, a window change is held back, not lost: the same query gives 5 x 10
    // now and 7 x 12 once the keep ends.
    console_keep_size(true);
    memconsole::set_size(7, 12);
    VioMode m;
    vio_get_mode(&m);
    EXPECT_EQ(m.rows, 5);
    EXPECT_EQ(m.cols, 10);
    console_keep_size(false);
    vio_get_mode(&m);
    EXPECT_EQ(m.rows, 7);
    EXPECT_EQ(m.cols, 12);
    EXPECT_EQ(memconsole::row_text(4), "abc         ");
}

TEST_F(Console, ConsoleWriteTypesAtTheCursorWrapsAndScrollsTheWholeBuffer) {
    vio_wrt_char_str_att("top", 3, 0, 0, 0x07);
    vio_set_cur_pos(3, 0);
    // The text starts on row 3 and scrolls three times: after "two", at the wrap before "x" and
    // after "T". The bare LF also returns to column 0, the tab goes from column 1 to 8, and ESC
    // and BEL take a cell each, leaving the cursor in column 2.
    console_print("one\r\ntwo\n0123456789x\tT\r\n\x1b\x07");
    EXPECT_EQ(memconsole::console_output(), "one\r\ntwo\n0123456789x\tT\r\n\x1b\x07");
    // "top" scrolled away once "0123456789" wrapped on the last row.
    EXPECT_EQ(rows_text(), "one       |two       |0123456789|x       T |\x1b\x07        |");
    int r, c;
    vio_get_cur_pos(&r, &c);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(c, 2);
}

TEST_F(Console, MemoryKeyboardAndSpeaker) {
    memconsole::push_text("ab");
    memconsole::push_key(0xE0, 0x48);
    EXPECT_EQ(memconsole::keys_left(), 3u);
    KeyRecord k;
    // The second argument chooses between waiting (0) and polling (1). With no key left, polling
    // still succeeds with status 0, while waiting returns -1.
    ASSERT_EQ(kbd_char_in(&k, 0), 0);
    EXPECT_EQ(k.ch, 'a');
    EXPECT_NE(k.status, 0);
    ASSERT_EQ(kbd_char_in(&k, 1), 0);
    EXPECT_EQ(k.ch, 'b');
    ASSERT_EQ(kbd_char_in(&k, 0), 0);
    EXPECT_EQ(k.ch, 0xE0);
    EXPECT_EQ(k.scan, 0x48);
    EXPECT_EQ(kbd_char_in(&k, 1), 0);  // polling: no key
    EXPECT_EQ(k.status, 0);
    EXPECT_EQ(kbd_char_in(&k, 0), -1);  // waiting: the keyboard has ended
    EXPECT_EQ(k.status, 0);

    dos_beep(1000, 100);
    dos_beep(220, 100);
    EXPECT_EQ(memconsole::beeps(), 2);
    EXPECT_EQ(memconsole::beep_log()[1], std::make_pair(220, 100));
    // Selecting the memory console again clears the beep count, so a test starts from zero.
    console_use_memory(5, 10);
    EXPECT_EQ(memconsole::beeps(), 0);
}

}  // namespace
