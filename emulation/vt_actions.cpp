#include "emulation/vt_actions.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "link/link.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace {

// A movement or line count: 0 (also when absent) means 1.
int at_least_one(int n) { return n < 1 ? 1 : n; }

// Blanks cells straight on the console, from a cell index on.
void fill_blank(long long start, long long count) { screen_fill_blank(start, count); }

void blank_row(int row) { screen_fill_blank_in_row(row, 0, screen.cols); }

char* put_decimal(char* out, int value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

}  // namespace

void vt_bell() { dos_beep(1000, 100); }

void vt_backspace() {
    if (screen.cursor_col > 0) --screen.cursor_col;
}

// Stops every 8th column; the last column is a stop too.
void vt_tab() {
    int last = screen.cols - 1;
    if (screen.cursor_col >= last) return;
    int next = (screen.cursor_col / 8 + 1) * 8;
    screen.cursor_col = std::min(next, last);
}

void vt_carriage_return() { screen.cursor_col = 0; }

void vt_index() {
    ++screen.cursor_row;
    if (screen.cursor_row > screen.scroll_bottom) {
        screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
        screen.cursor_row = screen.scroll_bottom;
    }
}

void vt_line_feeds(int n) {
    if (screen.smooth) {
        for (int i = 0; i < n; ++i) vt_index();
        return;
    }
    // Down to the region's bottom row, then a scroll for each line feed left.
    const int row = screen.cursor_row, bottom = screen.scroll_bottom;
    const int moves = row < bottom ? std::min(n, bottom - row) : 0;
    screen.cursor_row = row + moves;
    if (n > moves) {
        screen_scroll_up_lines(screen.scroll_top, bottom, n - moves);
        screen.cursor_row = bottom;
    }
}

void vt_reverse_index() {
    --screen.cursor_row;
    if (screen.cursor_row < screen.scroll_top) {
        screen_scroll_down(screen.scroll_top, screen.scroll_bottom);
        screen.cursor_row = screen.scroll_top;
    }
}

// The clamps work on the exact sums, so a huge count only reaches the limit.
void vt_cursor_up(int n) {
    long long row = static_cast<long long>(screen.cursor_row) - at_least_one(n);
    screen.cursor_row = static_cast<int>(std::max<long long>(row, screen.scroll_top));
}

void vt_cursor_down(int n) {
    long long row = static_cast<long long>(screen.cursor_row) + at_least_one(n);
    screen.cursor_row = static_cast<int>(std::min<long long>(row, screen.scroll_bottom));
}

void vt_cursor_forward(int n) {
    long long col = static_cast<long long>(screen.cursor_col) + at_least_one(n);
    screen.cursor_col = static_cast<int>(std::min<long long>(col, screen.cols - 1));
}

void vt_cursor_back(int n) {
    long long col = static_cast<long long>(screen.cursor_col) - at_least_one(n);
    screen.cursor_col = static_cast<int>(std::max<long long>(col, 0));
}

void vt_cursor_position(int row, int col) {
    int y = std::clamp(row, 1, screen.rows);
    int x = std::clamp(col, 1, screen.cols);
    screen.cursor_row = y - 1;
    screen.cursor_col = x - 1;
}

void vt_erase_line(int mode) {
    const int row = screen.cursor_row;
    switch (mode) {
    case 0: screen_fill_blank_in_row(row, screen.cursor_col, screen.cols - screen.cursor_col); break;
    case 1: screen_fill_blank_in_row(row, 0, screen.cursor_col); break;
    default: screen_fill_blank_in_row(row, 0, screen.cols); break;
    }
}

void vt_erase_display(int mode) {
    long long total = static_cast<long long>(screen.rows) * screen.cols;
    long long cursor = static_cast<long long>(screen.cursor_row) * screen.cols + screen.cursor_col;
    switch (mode) {
    case 0: fill_blank(cursor, total - cursor); break;
    case 1: fill_blank(0, cursor); break;
    default: fill_blank(0, total); break;
    }
}

// Each parameter replaces the attribute, so only the last one counts.
void vt_set_attributes(const int32_t* p, int n) {
    if (n <= 0) {
        if (n == 0) set_attribute(colour_table[0]);
        return;
    }
    const int32_t last = p[n - 1];
    set_attribute(last >= 0 && last <= 7 ? colour_table[last] : static_cast<uint8_t>(last & 0xFF));
}

// No parameters at all give 1 and the last row: the whole screen.
void vt_set_region(int top, int bottom) {
    int a = std::clamp(top, 1, screen.rows);
    int b = bottom == 0 ? screen.rows : std::min(bottom, screen.rows);
    screen.scroll_top = std::min(a, b) - 1;
    screen.scroll_bottom = std::max(a, b) - 1;
}

// n one-row scrolls, but never more than it takes to blank every row between
// the first moved row and the region's bottom: the result is the same.
void vt_insert_lines(int n) {
    if (screen.cursor_row < screen.scroll_bottom) {
        int first = std::max(screen.cursor_row, screen.scroll_top);
        int passes = std::min(at_least_one(n), screen.scroll_bottom - first + 1);
        for (int i = 0; i < passes; ++i) screen_scroll_down(screen.cursor_row, screen.scroll_bottom);
    } else {
        blank_row(screen.cursor_row);
    }
}

void vt_delete_lines(int n) {
    if (screen.cursor_row < screen.scroll_bottom) {
        int first = std::max(screen.cursor_row, screen.scroll_top);
        int passes = std::min(at_least_one(n), screen.scroll_bottom - first + 1);
        for (int i = 0; i < passes; ++i) screen_scroll_up(screen.cursor_row + 1, screen.scroll_bottom);
    } else {
        blank_row(screen.scroll_bottom);
    }
}

// The answer is built and written under the link's write lock, so no
// keystroke goes out in the middle of it.
void vt_status_report(int request) {
    if (request != 5 && request != 6) return;
    char answer[32];
    char* end = answer;
    std::lock_guard<std::mutex> guard(link_write_mutex);
    if (request == 5) {
        *end++ = '\x1b';
        *end++ = '[';
        *end++ = '0';
        *end++ = 'n';
    } else {
        // A full line waiting to wrap reports the last column, not one past it.
        int col = std::min(screen.cursor_col, screen.cols - 1);
        *end++ = '\x1b';
        *end++ = '[';
        end = put_decimal(end, screen.cursor_row + 1);
        *end++ = ';';
        end = put_decimal(end, col + 1);
        *end++ = 'R';
    }
    link_send_locked(answer, static_cast<int>(end - answer));
}

void vt_save_cursor() {
    screen.saved_cursor_row = screen.cursor_row;
    screen.saved_cursor_col = screen.cursor_col;
    screen.saved_attribute = screen.current_attribute;
}

void vt_restore_cursor() {
    // Display set-up may have adopted a smaller screen since the save; a
    // cursor saved with a full line waiting to wrap comes back as it was.
    screen_clamp_saved_cursor(true);
    screen.cursor_row = screen.saved_cursor_row;
    screen.cursor_col = screen.saved_cursor_col;
    set_attribute(screen.saved_attribute);
}

void vt_full_reset() {
    int rows = screen.rows;
    int cols = screen.cols;
    display_redraw_title();
    if (screen.rows != rows || screen.cols != cols) screen_clamp_saved_cursor();
}

const VtActions vt100_actions = {
    .bell = vt_bell,
    .backspace = vt_backspace,
    .tab = vt_tab,
    .carriage_return = vt_carriage_return,
    .index = vt_index,
    .reverse_index = vt_reverse_index,
    .cursor_up = vt_cursor_up,
    .cursor_down = vt_cursor_down,
    .cursor_forward = vt_cursor_forward,
    .cursor_back = vt_cursor_back,
    .cursor_position = vt_cursor_position,
    .erase_display = vt_erase_display,
    .erase_line = vt_erase_line,
    .insert_lines = vt_insert_lines,
    .delete_lines = vt_delete_lines,
    .set_attributes = vt_set_attributes,
    .status_report = vt_status_report,
    .set_region = vt_set_region,
    .save_cursor = vt_save_cursor,
    .restore_cursor = vt_restore_cursor,
    .full_reset = vt_full_reset,
    .line_feeds = vt_line_feeds,
};
