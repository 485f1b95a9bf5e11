// An erase inside one row (screen_fill_blank_in_row) does exactly what the
// general erase of the same cells does: the same cells and words, the same
// shows, changed span and cursor, and the same knowledge of which rows hold
// words, which a later scroll and text show.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

constexpr int rows = 4, cols = 10;

struct Picture {
    std::vector<uint16_t> cells;
    std::vector<uint64_t> words;
    std::vector<std::pair<size_t, size_t>> shows;
    std::vector<int> numbers;
    bool operator==(const Picture&) const = default;
};

Picture picture() {
    Picture p;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            p.cells.push_back(memconsole::cell(r, c));
            p.words.push_back(memconsole::ext_cell(r, c));
        }
    p.shows = memconsole::show_log();
    int cursor_row = 0, cursor_col = 0;
    vio_get_cur_pos(&cursor_row, &cursor_col);
    p.numbers = {screen.dirty_start, screen.dirty_end, screen.cursor_row, screen.cursor_col, cursor_row, cursor_col};
    return p;
}

// The screen before the erase: row 1 holds words (a wide glyph at columns
// 2-3 and 6-7 with ext, text in a style), row 2 only zeros, the cursor at
// (2, 5) with a change pending.
void prepare(bool ext, uint16_t blank_style) {
    use_memory_screen(rows, cols, ext);
    screen.styled = ext;
    screen.current_style = ext ? ext::bold : 0;
    screen.cursor_row = 1;
    screen.cursor_col = 0;
    screen_put_ascii_run(reinterpret_cast<const unsigned char*>("ab"), 2);
    screen_put_code_point(0x4E00, 2);
    screen_put_ascii_run(reinterpret_cast<const unsigned char*>("cd"), 2);
    screen_put_code_point(0x4E8C, 2);
    screen_put_ascii_run(reinterpret_cast<const unsigned char*>("ef"), 2);
    screen.current_style = 0;
    screen.cursor_row = 2;
    screen.cursor_col = 0;
    screen_put_ascii_run(reinterpret_cast<const unsigned char*>("0123456789"), 10);
    screen_flush();
    screen.cursor_row = 2;
    screen.cursor_col = 5;
    screen_put_char('x');
    screen.current_style = blank_style;
    set_attribute(0x17);
}

// What follows: the whole screen scrolls up twice (rows holding words move,
// rows of zeros are skipped), then default text goes on the rows the erased
// row went to.
void follow_up() {
    screen.current_style = 0;
    screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
    screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
    for (int r = 0; r < rows; ++r) {
        screen.cursor_row = r;
        screen.cursor_col = 1;
        screen_put_ascii_run(reinterpret_cast<const unsigned char*>("zz"), 2);
    }
    screen_flush();
}

TEST(EraseInRow, AsTheGeneralEraseOfTheSameCells) {
    for (bool ext : {false, true})
        for (uint16_t blank_style : {uint16_t{0}, uint16_t{3 << ext::bg_shift}})
            for (int row = -1; row <= rows; ++row)
                for (int col = -1; col <= cols; ++col)
                    for (int n = -1; n <= cols + 1; ++n) {
                        if (!ext && blank_style != 0) continue;
                        SCOPED_TRACE((ext ? "ext" : "cells") + std::string(blank_style ? " bg" : "") + " row " +
                                     std::to_string(row) + " col " + std::to_string(col) + " n " +
                                     std::to_string(n));
                        prepare(ext, blank_style);
                        screen_fill_blank(static_cast<long long>(row) * cols + col, n);
                        const Picture general = picture();
                        follow_up();
                        const Picture general_after = picture();

                        prepare(ext, blank_style);
                        screen_fill_blank_in_row(row, col, n);
                        EXPECT_EQ(picture(), general);
                        follow_up();
                        EXPECT_EQ(picture(), general_after) << "after scrolls and text";
                    }
}

}  // namespace
