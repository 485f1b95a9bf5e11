// The terminal's picture in the console's video buffer. Drawing only widens
// the changed span; screen_flush shows it with one console call. Indices and
// lengths are plain ints, so screens of 32768 cells and more work too.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/console.h"
#include "screen/screen.h"
#include "screen/session_log.h"

ScreenState screen;

namespace {

int cell_capacity() { return screen.buffer == nullptr ? 0 : screen.buffer_length / 2; }

// True when row r exists both on the screen and in the buffer.
bool row_exists(int r) {
    if (r < 0 || r >= screen.rows || screen.cols <= 0) return false;
    return static_cast<long long>(r + 1) * screen.cols <= cell_capacity();
}

uint16_t* row_at(int r) { return screen.buffer + static_cast<size_t>(r) * screen.cols; }

void widen(int start, int end) {
    screen.dirty_start = std::min(screen.dirty_start, start);
    screen.dirty_end = std::max(screen.dirty_end, end);
}

// Wraps a full line and scrolls the region when the cursor is below it,
// before a character of `width` cells is written. Returns its cell index, or
// -1 when the position is not in the buffer.
long long place(int width) {
    if (screen.cursor_col + width > screen.cols) {
        screen.cursor_row += 1;
        screen.cursor_col = 0;
    }
    if (screen.cursor_row > screen.scroll_bottom) {
        screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
        screen.cursor_row = screen.scroll_bottom;
    }
    if (screen.cursor_row < 0 || screen.cursor_col < 0 || screen.cursor_row >= screen.rows)
        return -1;
    long long i = static_cast<long long>(screen.cursor_row) * screen.cols + screen.cursor_col;
    if (i + width > cell_capacity()) return -1;
    return i;
}

}  // namespace

void set_attribute(uint8_t attribute) {
    screen.current_attribute = attribute;
    screen.attribute_cell = static_cast<uint16_t>(attribute << 8);
    screen.blank_cell = static_cast<uint16_t>((attribute << 8) | 0x20);
}

void screen_put_char(uint8_t c) {
    long long i = place(1);
    if (i >= 0) {
        screen.buffer[i] = static_cast<uint16_t>(c | screen.attribute_cell);
        widen(static_cast<int>(i), static_cast<int>(i) + 1);
    }
    screen.cursor_col += 1;
}

void screen_put_wide_char(uint8_t first, uint8_t second) {
    long long i = place(2);
    if (i >= 0) {
        screen.buffer[i] = static_cast<uint16_t>(first | screen.attribute_cell);
        screen.buffer[i + 1] = static_cast<uint16_t>(second | screen.attribute_cell);
        widen(static_cast<int>(i), static_cast<int>(i) + 2);
    }
    screen.cursor_col += 2;
}

void screen_scroll_up(int first, int last) {
    first = std::max(first, screen.scroll_top + 1);
    last = std::min(last, screen.scroll_bottom);
    // With first == last + 1 (a region of one row) only that row is blanked.
    if (!row_exists(last)) return;
    first = std::max(first, 1);
    // Only a scroll of the whole screen sends its top row away for good.
    if (first == 1 && last == screen.rows - 1 && session_log_active())
        session_log_row(row_at(0), screen.cols);
    size_t width = static_cast<size_t>(screen.cols);
    // The rows are contiguous: one move shifts them all up by a line.
    if (first <= last) std::memmove(row_at(first - 1), row_at(first), (last - first + 1) * width * 2);
    std::fill(row_at(last), row_at(last) + width, screen.blank_cell);
    // A first row below the last one still blanks the last: the span covers it.
    widen(std::min(first - 1, last) * screen.cols, (last + 1) * screen.cols);
    if (screen.smooth) screen_flush();
}

void screen_scroll_down(int first, int last) {
    first = std::max(first, screen.scroll_top);
    last = std::min(last, screen.scroll_bottom - 1);
    if (!row_exists(first)) return;
    while (last >= first && !row_exists(last + 1)) --last;
    size_t width = static_cast<size_t>(screen.cols);
    if (first <= last) std::memmove(row_at(first + 1), row_at(first), (last - first + 1) * width * 2);
    std::fill(row_at(first), row_at(first) + width, screen.blank_cell);
    widen(first * screen.cols, (std::max(last + 1, first) + 1) * screen.cols);
    if (screen.smooth) screen_flush();
}

void screen_flush() {
    int end = std::min(screen.dirty_end, cell_capacity());
    if (screen.dirty_start < end && screen.dirty_start >= 0) {
        vio_show_buf(static_cast<size_t>(screen.dirty_start) * 2,
                     static_cast<size_t>(end - screen.dirty_start) * 2);
    }
    vio_set_cur_pos(screen.cursor_row, screen.cursor_col);
    screen.dirty_start = screen.buffer_length;
    screen.dirty_end = 0;
}

int screen_save() {
    // A copy still held from an earlier save is replaced, not leaked.
    delete[] screen.saved_screen;
    screen.saved_screen = nullptr;
    screen.saved_screen_length = 0;
    long long length = static_cast<long long>(std::max(screen.rows, 0)) * std::max(screen.cols, 0) * 2;
    uint16_t* copy = new (std::nothrow) uint16_t[static_cast<size_t>(length / 2) + 1];
    if (copy == nullptr) {
        dos_beep(220, 100);
        return 0;
    }
    size_t read = static_cast<size_t>(length);
    vio_read_cell_str(copy, &read, 0, 0);
    screen.saved_screen = copy;
    screen.saved_screen_length = static_cast<int>(read);
    vio_set_cur_pos(screen.rows - 1, 0);
    return 1;
}

int screen_restore() {
    if (screen.saved_screen == nullptr) return 0;
    VioMode mode;
    vio_get_mode(&mode);
    // The console may have been resized meanwhile; the buffer is asked for
    // again so that it covers the console's size before anything draws.
    size_t length = 0;
    uint16_t* buffer = vio_get_buf(&length);
    bool covers = static_cast<long long>(mode.rows) * mode.cols * 2 <= static_cast<long long>(length);
    if ((mode.rows != screen.rows || mode.cols != screen.cols) && mode.rows >= 2 && mode.cols >= 2 &&
        covers) {
        screen.rows = mode.rows;
        screen.cols = mode.cols;
        screen.scroll_top = 0;
        screen.scroll_bottom = screen.rows - 1;
        if (screen.cursor_row >= screen.rows) screen.cursor_row = screen.rows - 1;
        if (screen.cursor_col >= screen.cols) screen.cursor_col = screen.cols - 1;
        screen_clamp_saved_cursor();
        int whole = screen.rows * screen.cols * 2;
        if (screen.saved_screen_length > whole) screen.saved_screen_length = whole;
    }
    screen.buffer = buffer;
    screen.buffer_length = static_cast<int>(length);
    vio_wrt_cell_str(screen.saved_screen, static_cast<size_t>(screen.saved_screen_length), 0, 0);
    vio_set_cur_pos(screen.cursor_row, screen.cursor_col);
    delete[] screen.saved_screen;
    screen.saved_screen = nullptr;
    screen.saved_screen_length = 0;
    return 1;
}

void screen_park_cursor() { vio_set_cur_pos(screen.rows - 1, 0); }

void screen_state_reset() {
    delete[] screen.saved_screen;
    screen = ScreenState{};
}

void screen_clamp_saved_cursor(bool keep_wrap_position) {
    const int past = keep_wrap_position ? screen.cols + 1 : screen.cols;
    if (screen.saved_cursor_row >= screen.rows) screen.saved_cursor_row = screen.rows - 1;
    if (screen.saved_cursor_col >= past) screen.saved_cursor_col = screen.cols - 1;
}
