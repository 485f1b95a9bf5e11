// The plane holding its words XOR a flip: in the profile whose cells carry
// ext::styled, text and blanks in the default style are held as 0, and the
// screen skips rows of zeros on scrolls and writes. Every word must still
// mean what it meant, whoever wrote it: the screen, the console's calls, or
// a writer that takes screen_ext_style and stores it itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/console_backend.h"
#include "screen/screen.h"

namespace {

constexpr uint8_t built_in_colours[8] = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};
constexpr uint16_t red_on_blue = 2 | (5 << ext::bg_shift);
constexpr ExtCell style_word(uint16_t style) { return static_cast<ExtCell>(style) << ext::style_shift; }

class ExtFlip : public ::testing::Test {
protected:
    void TearDown() override {
        console_ext_flip(0);
        screen_state_reset();
        console_use_ext(false);
    }
    static void start(int rows, int cols, bool styled) {
        unsetenv("MACHINE");
        unsetenv("DORVIKCL");
        std::memcpy(colour_table, built_in_colours, sizeof colour_table);
        screen_state_reset();
        console_use_memory(rows, cols);
        console_use_ext(true);
        screen.styled = styled;
        static char empty[] = "";
        display_setup(DisplayOptions{}, empty);
    }
    static ExtCell word(int row, int col) { return memconsole::ext_cell(row, col); }
    // The word as the plane holds it.
    static ExtCell held(int row, int col) {
        uint16_t cell = 0;
        uint64_t w = 0;
        size_t bytes = 2;
        vio_read_cell_str_ext(&cell, &w, &bytes, row, col);
        return w;
    }
};

TEST_F(ExtFlip, ConsoleWordsKeepTheirMeaningAcrossAFlip) {
    console_use_memory(4, 6);
    console_use_ext(true);
    std::vector<uint16_t> cells(6, 0x0741);
    const std::vector<uint64_t> words = {0, ext::styled, 0x3B1, style_word(red_on_blue) | ext::styled, 7, 0};
    vio_wrt_cell_str_ext(cells.data(), words.data(), 12, 1, 0);
    console_ext_flip(ext::styled);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(word(1, c), words[static_cast<size_t>(c)]) << "column " << c;
    EXPECT_EQ(held(1, 1), ExtCell{0});
    // The 16-bit calls still leave "the 16-bit cell alone", held as the flip.
    vio_wrt_char_str_att("ab", 2, 2, 0, 0x07);
    vio_wrt_n_cell(0x0720, 2, 2, 2);
    vio_scroll_up(3, 0, 3, 5, 1, 0x0720);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(word(2, c), ExtCell{0}) << "column " << c;
    EXPECT_EQ(word(3, 0), ExtCell{0});
    EXPECT_EQ(held(2, 0), ext::styled);
    // What the terminal's renderer is given is the words as they are.
    std::vector<uint64_t> copy(6);
    console_detail::copy_ext(copy.data(), 6, 6);
    EXPECT_EQ(copy, words);
    // A change of size keeps them, and so does a flip back.
    VioMode bigger{8, 5};
    ASSERT_EQ(vio_set_mode(bigger), 0);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(word(1, c), words[static_cast<size_t>(c)]) << "column " << c;
    EXPECT_EQ(word(4, 7), ExtCell{0});
    console_ext_flip(0);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(held(1, c), words[static_cast<size_t>(c)]) << "column " << c;
    // A plane made under a flip starts as words 0.
    console_ext_flip(ext::styled);
    console_use_ext(false);
    console_use_ext(true);
    EXPECT_EQ(word(2, 2), ExtCell{0});
    EXPECT_EQ(held(2, 2), ext::styled);
}

TEST_F(ExtFlip, TheStyledProfileHoldsDefaultTextAndBlanksAsZero) {
    start(6, 10, true);
    screen.cursor_row = 2;
    screen.cursor_col = 0;
    screen_put_char('a');
    const unsigned char run[] = "bcdefgh";
    EXPECT_EQ(screen_put_ascii_run(run, 7), 7);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(word(2, c), ext::styled) << "column " << c;
        EXPECT_EQ(held(2, c), ExtCell{0}) << "column " << c;
    }
    // The title row keeps the PC look.
    EXPECT_EQ(word(0, 0), ExtCell{0});
    // Back in the plain profile the same words are held as they are.
    screen.styled = false;
    screen_put_char('i');
    EXPECT_EQ(word(2, 8), ExtCell{0});
    EXPECT_EQ(word(2, 0), ext::styled);
    EXPECT_EQ(held(2, 0), ext::styled);
}

// Writes of every kind between scrolls of every kind: the words end up where
// a model of the moves puts them (checked as the renderer sees them).
TEST_F(ExtFlip, WordsOfEveryWriterMoveWithTheirRows) {
    constexpr int rows = 9, cols = 12;
    for (bool styled : {true, false}) {
        SCOPED_TRACE(styled ? "styled" : "plain");
        start(rows, cols, styled);
        std::vector<ExtCell> model(rows * cols);
        for (int i = 0; i < rows * cols; ++i) model[static_cast<size_t>(i)] = word(i / cols, i % cols);
        const ExtCell profile = styled ? ext::styled : 0;
        uint32_t seed = 7;
        auto next = [&](int n) {
            seed = seed * 1103515245 + 12345;
            return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
        };
        auto put = [&](int r, int c, ExtCell w) { model[static_cast<size_t>(r * cols + c)] = w; };
        for (int round = 0; round < 600; ++round) {
            const int kind = next(9), r = 1 + next(rows - 1), c = next(cols - 4);
            screen.scroll_top = 1;
            screen.scroll_bottom = rows - 1;
            screen.cursor_row = r;
            screen.cursor_col = c;
            // Mostly the default style, sometimes a colour or a background.
            const int pick = next(6);
            screen.current_style = pick == 0 ? red_on_blue : pick == 1 ? ext::underline : 0;
            const ExtCell text = styled ? style_word(screen.current_style) | profile : 0;
            const ExtCell blank = styled ? style_word(screen.current_style & ext::bg_mask) | profile : 0;
            if (!styled) screen.current_style = 0;
            switch (kind) {
            case 0:
                screen_put_char('x');
                put(r, c, text);
                break;
            case 1: {
                const unsigned char run[] = "abcd";
                screen_put_ascii_run(run, 4);
                for (int k = 0; k < 4; ++k) put(r, c + k, text);
                break;
            }
            case 2: {
                // A writer that stores the screen's word itself.
                const ExtCell w = screen_ext_style();
                screen.ext[static_cast<size_t>(r * cols + c)] = w;
                screen.ext[static_cast<size_t>(r * cols + c + 1)] = w;
                put(r, c, text);
                put(r, c + 1, text);
                break;
            }
            case 3:
                screen_ext_run(static_cast<long long>(r) * cols + c, 3);
                for (int k = 0; k < 3; ++k) put(r, c + k, text);
                break;
            case 4:
                // A message written through the console's 16-bit calls.
                vio_wrt_char_str_att("msg", 3, r, c, 0x70);
                for (int k = 0; k < 3; ++k) put(r, c + k, 0);
                break;
            case 5: {
                const long long start_cell = static_cast<long long>(r) * cols + (next(2) == 0 ? 0 : c);
                const long long count = next(2) == 0 ? cols : 2 * cols + 3;
                screen_fill_blank(start_cell, count);
                for (long long i = start_cell; i < start_cell + count && i < rows * cols; ++i)
                    model[static_cast<size_t>(i)] = blank;
                break;
            }
            default: {
                const int top = 1 + next(3), bottom = rows - 1 - next(3);
                screen.scroll_top = top;
                screen.scroll_bottom = bottom;
                if (kind == 6) {
                    screen_scroll_down(top, bottom);
                    for (int row = bottom; row > top; --row)
                        for (int k = 0; k < cols; ++k) put(row, k, model[static_cast<size_t>((row - 1) * cols + k)]);
                    for (int k = 0; k < cols; ++k) put(top, k, blank);
                } else {
                    screen_scroll_up(top + 1, bottom);
                    for (int row = top; row < bottom; ++row)
                        for (int k = 0; k < cols; ++k) put(row, k, model[static_cast<size_t>((row + 1) * cols + k)]);
                    for (int k = 0; k < cols; ++k) put(bottom, k, blank);
                }
            }
            }
            for (int i = 0; i < rows * cols; ++i)
                ASSERT_EQ(word(i / cols, i % cols), model[static_cast<size_t>(i)])
                    << "round " << round << " kind " << kind << " at " << i / cols << "," << i % cols;
        }
    }
}

}  // namespace
