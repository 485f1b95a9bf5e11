// The logical video buffer and the operations on it that both back ends share.
// Writes land in the buffer and are shown at once; reads come from it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/console.h"
#include "platform/ext_cell.h"
#include "platform/console_backend.h"

namespace console_detail {
uint64_t ext_stamp = 0;
}

namespace {

int null_kbd(KeyRecord* key, int) {
    *key = KeyRecord{};
    return -1;
}
void null_show(size_t, size_t) {}
void null_shown(size_t, size_t) {}
void null_cursor(int, int) {}
bool null_window(int*, int*) { return false; }
bool null_accepts(int, int) { return false; }
void null_void() {}
void null_beep(int, int) {}
void null_text(const char*, size_t) {}

// Before any back end is chosen the console has no cells, shows nothing and
// its keyboard is at its end.
const ConsoleBackend null_backend = {
    .show = null_show,
    .shown = null_shown,
    .set_cursor = null_cursor,
    .window_changed = null_window,
    .follow_window = null_void,
    .accepts_size = null_accepts,
    .mode_changed = null_void,
    .kbd_char_in = null_kbd,
    .kbd_set_status = null_void,
    .kbd_restore_status = null_void,
    .beep = null_beep,
    .wrote_text = null_text,
    .invalidate = null_void,
    .restore = null_void,
};

struct Logical {
    const ConsoleBackend* backend = &null_backend;
    int rows = 0;
    int cols = 0;
    // The cells are a window of capacity cells from block_base in an
    // allocation of block_cells, slid like the plane's (vio_buf_slide_up).
    std::unique_ptr<uint16_t[]> block;
    size_t block_base = 0;
    size_t block_cells = 0;
    size_t capacity = 0;  // cells in block (and in plane, when it exists)
    // Blocks replaced by a larger one. Callers may still hold the old address
    // until they ask for the buffer again, so it stays valid (and large enough
    // for the old size) instead of dangling.
    std::vector<std::unique_ptr<uint16_t[]>> retired;
    // The extended cells: one word per cell, null unless asked for. Replaced
    // planes are retired like blocks.
    // The screen's words are a window of capacity cells from plane_base in
    // an allocation of plane_cells: a scroll of most of the screen moves the
    // window a row on instead of moving the words (see vio_ext_scroll_up).
    std::unique_ptr<uint64_t[]> plane;
    std::vector<std::unique_ptr<uint64_t[]>> retired_planes;
    size_t plane_base = 0;
    size_t plane_cells = 0;
    // The plane holds every word XOR flip (console_ext_flip).
    uint64_t flip = 0;
    int cursor_row = 0;
    int cursor_col = 0;
    std::atomic<bool> keep_size{false};
};
Logical lg;

size_t cell_count() { return static_cast<size_t>(lg.rows) * static_cast<size_t>(lg.cols); }

uint64_t* window() { return lg.plane ? lg.plane.get() + lg.plane_base : nullptr; }
uint16_t* block() { return lg.block.get() + lg.block_base; }

// Cells for a window of `cells` with room to slide: three screens more for
// small screens (a move back every three screens of scrolling), one screen
// more for large ones.
size_t with_room(size_t cells) {
    cells = std::max<size_t>(cells, 1);
    return cells + (cells <= (size_t{1} << 18) ? 3 * cells : cells);
}

// A plane of words 0 for `cells` cells.
void new_plane(size_t cells) {
    lg.plane_cells = with_room(cells);
    lg.plane = std::make_unique<uint64_t[]>(lg.plane_cells);
    lg.plane_base = 0;
    if (lg.flip != 0) std::fill(lg.plane.get(), lg.plane.get() + lg.plane_cells, lg.flip);
    ++console_detail::ext_stamp;
}

void new_block(size_t cells) {
    lg.block_cells = with_room(cells);
    lg.block = std::make_unique<uint16_t[]>(lg.block_cells);
    lg.block_base = 0;
}

// Scrolls cells [first, end) of a window up by step cells by moving the
// window (from base in an allocation of `room` cells, capacity cells wide)
// step cells on, when that moves fewer cells than the scroll would; the
// cells before first and from end on go back to their places. Returns the
// new window, or null when the caller is to move the cells itself.
template <class T>
T* slide_up(T* store, size_t& base, size_t room, size_t first, size_t end, size_t step) {
    const size_t n = cell_count();
    if (store == nullptr || end > n || first > end || step == 0 || end - first <= step) return nullptr;
    const size_t before = first, after = n - end;
    if (before + after >= end - first - step) return nullptr;
    T* cells = store + base;
    if (base + step + lg.capacity > room) {
        std::memmove(store, cells, n * sizeof(T));
        base = 0;
        cells = store;
    }
    base += step;
    T* moved = store + base;
    if (before > 0) std::memmove(moved, cells, before * sizeof(T));
    if (after > 0) std::memmove(moved + end, moved + end - step, after * sizeof(T));
    return moved;
}

// As slide_up for cells [first, end) scrolled down by step cells: the
// window moves step cells back (to the middle of its room first when it is
// at the start), the cells of the first step cells of the span are left to
// the caller.
template <class T>
T* slide_down(T* store, size_t& base, size_t room, size_t first, size_t end, size_t step) {
    const size_t n = cell_count();
    if (store == nullptr || end > n || first > end || step == 0 || end - first <= step) return nullptr;
    const size_t before = first, after = n - end;
    if (before + after >= end - first - step) return nullptr;
    T* cells = store + base;
    if (base < step) {
        const size_t middle = (room - lg.capacity) / 2;
        if (middle < step) return nullptr;
        std::memmove(store + middle, cells, n * sizeof(T));
        base = middle;
        cells = store + base;
    }
    base -= step;
    T* moved = store + base;
    if (before > 0) std::memmove(moved, cells, before * sizeof(T));
    if (after > 0) std::memmove(moved + end, cells + end, after * sizeof(T));
    return moved;
}

// Gives the buffer a new size, keeping each cell whose row and column exist
// in both sizes.
void resize(int rows, int cols) {
    size_t old_rows = lg.rows, old_cols = lg.cols;
    size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    std::vector<uint16_t> old(block(), block() + old_rows * old_cols);
    std::vector<uint64_t> old_ext;
    if (lg.plane) old_ext.assign(window(), window() + old_rows * old_cols);
    if (n > lg.capacity) {
        if (lg.block) lg.retired.push_back(std::move(lg.block));
        new_block(n);
        if (lg.plane) {
            lg.retired_planes.push_back(std::move(lg.plane));
            new_plane(n);
        }
        lg.capacity = n;
    }
    std::fill(block(), block() + n, console_detail::fresh_cell);
    if (lg.plane) std::fill(window(), window() + n, lg.flip);
    ++console_detail::ext_stamp;
    size_t keep_rows = std::min<size_t>(old_rows, rows);
    size_t keep_cols = std::min<size_t>(old_cols, cols);
    for (size_t r = 0; r < keep_rows; ++r) {
        std::memcpy(block() + r * cols, old.data() + r * old_cols, keep_cols * 2);
        if (lg.plane)
            std::memcpy(window() + r * cols, old_ext.data() + r * old_cols, keep_cols * sizeof(uint64_t));
    }
    lg.rows = rows;
    lg.cols = cols;
}

void show_cells(size_t first, size_t end) {
    end = std::min(end, cell_count());
    if (first < end) lg.backend->show(first, end);
}

// Index of (row, col), or -1 when the position lies outside the screen.
long long start_index(int row, int col) {
    if (row < 0 || col < 0 || row >= lg.rows || col >= lg.cols) return -1;
    return static_cast<long long>(row) * lg.cols + col;
}

// Moves the whole buffer up one line for the console writer.
void scroll_whole_up(uint16_t fill) {
    size_t cols = lg.cols;
    size_t n = cell_count();
    if (n == 0) return;
    std::memmove(block(), block() + cols, (n - cols) * 2);
    std::fill(block() + n - cols, block() + n, fill);
    if (lg.plane) {
        std::memmove(window(), window() + cols, (n - cols) * sizeof(uint64_t));
        std::fill(window() + n - cols, window() + n, lg.flip);
        ++console_detail::ext_stamp;
    }
}

// Sets the extended words of cells [start, start + n) to ext, as held.
inline void fill_words(size_t start, size_t n, uint64_t ext) {
    ext_fill(window() + start, n, ext);
    if (ext != 0) ++console_detail::ext_stamp;
}

inline void fill_ext(size_t start, size_t n, uint64_t ext) {
    if (lg.plane) fill_words(start, n, ext);
}

// What the 16-bit calls leave in the words they write: 0, "the 16-bit cell
// alone", as held.
void fill_plain(size_t start, size_t n) { fill_ext(start, n, lg.flip); }

}  // namespace

namespace console_detail {

bool size_is_valid(int rows, int cols) {
    if (rows < min_mode_side || cols < min_mode_side) return false;
    if (rows > max_mode_side || cols > max_mode_side) return false;
    return static_cast<long long>(rows) * cols * 2 <= INT_MAX;
}

void install(const ConsoleBackend* backend, int rows, int cols) {
    if (lg.backend != backend) lg.backend->restore();
    lg.backend = backend;
    lg.keep_size = false;
    lg.retired.clear();
    lg.block.reset();
    lg.block_base = lg.block_cells = 0;
    lg.retired_planes.clear();
    lg.plane.reset();
    lg.plane_base = lg.plane_cells = 0;
    lg.capacity = 0;
    lg.rows = lg.cols = 0;
    if (rows < 0 || cols < 0 || rows > max_mode_side || cols > max_mode_side ||
        static_cast<long long>(rows) * cols * 2 > INT_MAX)
        rows = cols = 0;
    resize(rows, cols);
    lg.cursor_row = lg.cursor_col = 0;
}

const ConsoleBackend* current() { return lg.backend; }
const uint16_t* cells() { return lg.block ? block() : nullptr; }
const uint64_t* ext_cells() { return window(); }
void copy_ext(uint64_t* to, size_t first, size_t n) {
    const uint64_t* from = window() + first;
    const uint64_t flip = lg.flip;
    for (size_t i = 0; i < n; ++i) to[i] = from[i] ^ flip;
}
int rows() { return lg.rows; }
int cols() { return lg.cols; }
int cursor_row() { return lg.cursor_row; }
int cursor_col() { return lg.cursor_col; }

}  // namespace console_detail

bool console_ready() { return lg.backend != &null_backend; }

uint16_t* vio_get_buf(size_t* byte_length) {
    if (byte_length != nullptr) *byte_length = cell_count() * 2;
    return lg.block ? block() : nullptr;
}

void console_use_ext(bool on) {
    if (on == static_cast<bool>(lg.plane)) return;
    if (!on) {
        lg.plane.reset();
        lg.retired_planes.clear();
        return;
    }
    new_plane(lg.capacity);
}

uint64_t* vio_get_ext() { return window(); }

void console_ext_flip(uint64_t flip) {
    if (flip == lg.flip) return;
    if (lg.plane) {
        const uint64_t change = flip ^ lg.flip;
        uint64_t* words = lg.plane.get();
        for (size_t i = 0; i < lg.plane_cells; ++i) words[i] ^= change;
    }
    lg.flip = flip;
    ++console_detail::ext_stamp;
}

uint64_t vio_ext_flip() { return lg.flip; }


uint64_t* vio_ext_slide_up(size_t first, size_t end, size_t step) {
    return slide_up(lg.plane.get(), lg.plane_base, lg.plane_cells, first, end, step);
}

uint16_t* vio_buf_slide_up(size_t first, size_t end, size_t step) {
    return slide_up(lg.block.get(), lg.block_base, lg.block_cells, first, end, step);
}

uint64_t* vio_ext_slide_down(size_t first, size_t end, size_t step) {
    return slide_down(lg.plane.get(), lg.plane_base, lg.plane_cells, first, end, step);
}

uint16_t* vio_buf_slide_down(size_t first, size_t end, size_t step) {
    return slide_down(lg.block.get(), lg.block_base, lg.block_cells, first, end, step);
}

void vio_show_buf(size_t byte_offset, size_t byte_length) {
    lg.backend->shown(byte_offset, byte_length);
    size_t first = byte_offset / 2;
    size_t end = (byte_offset + byte_length + 1) / 2;
    if (end < first) end = cell_count();  // wrapped: to the end
    show_cells(first, end);
}

void vio_set_cur_pos(int row, int col) {
    lg.cursor_row = row;
    lg.cursor_col = col;
    lg.backend->set_cursor(row, col);
}

void vio_get_cur_pos(int* row, int* col) {
    if (row != nullptr) *row = lg.cursor_row;
    if (col != nullptr) *col = lg.cursor_col;
}

int vio_get_mode(VioMode* mode) {
    int r = 0, c = 0;
    // A window that changed size becomes the console's mode, unless it is too
    // small to hold a screen; then the old mode stays.
    if (!lg.keep_size.load() && lg.backend->window_changed(&r, &c) && console_detail::size_is_valid(r, c) &&
        (r != lg.rows || c != lg.cols)) {
        resize(r, c);
        lg.backend->mode_changed();
    }
    if (mode != nullptr) {
        mode->rows = lg.rows;
        mode->cols = lg.cols;
    }
    return 0;
}

void console_keep_size(bool keep) { lg.keep_size = keep; }

int vio_set_mode(const VioMode& mode) {
    if (!console_detail::size_is_valid(mode.rows, mode.cols)) return 1;
    if (!lg.backend->accepts_size(mode.rows, mode.cols)) return 1;
    if (mode.rows != lg.rows || mode.cols != lg.cols) {
        resize(mode.rows, mode.cols);
        lg.backend->mode_changed();
    }
    return 0;
}

void vio_scroll_up(int top, int left, int bottom, int right, int lines, uint16_t cell) {
    vio_scroll_up_ext(top, left, bottom, right, lines, cell, lg.flip);
}

void vio_scroll_up_ext(int top, int left, int bottom, int right, int lines, uint16_t cell, uint64_t ext) {
    if (lg.rows == 0 || lg.cols == 0) return;
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, lg.rows - 1);
    right = std::min(right, lg.cols - 1);
    if (top > bottom || left > right || lines <= 0) return;
    int height = bottom - top + 1;
    int moved = lines >= height ? 0 : height - lines;
    size_t width = static_cast<size_t>(right - left + 1);
    uint16_t* base = block();
    uint64_t* plane = window();
    for (int r = top; r < top + moved; ++r) {
        const size_t to = static_cast<size_t>(r) * lg.cols + left, from = static_cast<size_t>(r + lines) * lg.cols + left;
        std::memmove(base + to, base + from, width * 2);
        if (plane) std::memmove(plane + to, plane + from, width * sizeof(uint64_t));
    }
    if (plane && moved > 0) ++console_detail::ext_stamp;
    for (int r = top + moved; r <= bottom; ++r) {
        const size_t at = static_cast<size_t>(r) * lg.cols + left;
        std::fill(base + at, base + at + width, cell);
        fill_ext(at, width, ext);
    }
    show_cells(static_cast<size_t>(top) * lg.cols + left,
               static_cast<size_t>(bottom) * lg.cols + right + 1);
}

void vio_wrt_char_str_att(const char* text, size_t length, int row, int col, uint8_t attr) {
    long long start = start_index(row, col);
    if (start < 0 || text == nullptr) return;
    size_t n = std::min(length, cell_count() - static_cast<size_t>(start));
    uint16_t* out = block() + start;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>(static_cast<uint8_t>(text[i]) | (attr << 8));
    fill_plain(start, n);
    show_cells(start, start + n);
}

namespace {

// count cells from (row, col), and their words when there is a plane, then
// shown: every erase comes here. Within the screen, so show_cells' clip is
// not needed.
inline void fill_cells_and_show(uint16_t cell, uint64_t ext, size_t count, int row, int col) {
    const long long start = start_index(row, col);
    if (start < 0) return;
    const size_t first = static_cast<size_t>(start), n = std::min(count, cell_count() - first);
    cell_fill(block() + first, n, cell);
    fill_ext(first, n, ext);
    if (n > 0) lg.backend->show(first, first + n);
}

}  // namespace

void vio_wrt_n_cell(uint16_t cell, size_t count, int row, int col) { fill_cells_and_show(cell, lg.flip, count, row, col); }

void vio_wrt_n_cell_ext(uint16_t cell, uint64_t ext, size_t count, int row, int col) {
    fill_cells_and_show(cell, ext, count, row, col);
}

void vio_wrt_n_cell_keep_ext(uint16_t cell, size_t count, int row, int col) {
    long long start = start_index(row, col);
    if (start < 0) return;
    size_t n = std::min(count, cell_count() - static_cast<size_t>(start));
    cell_fill(block() + start, n, cell);
    show_cells(start, start + n);
}

void vio_wrt_cell_str(const uint16_t* cells, size_t byte_length, int row, int col) {
    vio_wrt_cell_str_ext(cells, nullptr, byte_length, row, col);
}

void vio_wrt_cell_str_ext(const uint16_t* cells, const uint64_t* ext, size_t byte_length, int row, int col) {
    long long start = start_index(row, col);
    if (start < 0 || cells == nullptr) return;
    size_t n = std::min(byte_length / 2, cell_count() - static_cast<size_t>(start));
    std::memcpy(block() + start, cells, n * 2);
    if (lg.plane && ext != nullptr) {
        std::memcpy(window() + start, ext, n * sizeof(uint64_t));
        ++console_detail::ext_stamp;
    } else {
        fill_plain(start, n);
    }
    show_cells(start, start + n);
}

void vio_read_cell_str(uint16_t* cells, size_t* byte_length, int row, int col) {
    vio_read_cell_str_ext(cells, nullptr, byte_length, row, col);
}

void vio_read_cell_str_ext(uint16_t* cells, uint64_t* ext, size_t* byte_length, int row, int col) {
    if (byte_length == nullptr) return;
    long long start = start_index(row, col);
    if (start < 0 || cells == nullptr) {
        *byte_length = 0;
        return;
    }
    size_t n = std::min(*byte_length / 2, cell_count() - static_cast<size_t>(start));
    std::memcpy(cells, block() + start, n * 2);
    if (ext != nullptr) {
        if (lg.plane)
            std::memcpy(ext, window() + start, n * sizeof(uint64_t));
        else
            std::fill(ext, ext + n, uint64_t{0});
    }
    *byte_length = n * 2;
}

void vio_read_char_str(char* chars, size_t* count, int row, int col) {
    if (count == nullptr) return;
    long long start = start_index(row, col);
    if (start < 0 || chars == nullptr) {
        *count = 0;
        return;
    }
    size_t n = std::min(*count, cell_count() - static_cast<size_t>(start));
    const uint16_t* in = block() + start;
    for (size_t i = 0; i < n; ++i) chars[i] = static_cast<char>(in[i] & 0xFF);
    *count = n;
}

// Text as a console prints it: CR, LF (as a new line), BS and TAB move the
// cursor, every other byte becomes a cell; a full line wraps before the next
// character and the whole buffer scrolls at the bottom.
void console_write(const char* text, size_t length) {
    if (text == nullptr) return;
    lg.backend->wrote_text(text, length);
    if (lg.rows == 0 || lg.cols == 0) return;
    int row = std::clamp(lg.cursor_row, 0, lg.rows - 1);
    int col = std::clamp(lg.cursor_col, 0, lg.cols);
    size_t first = cell_count(), end = 0;
    auto mark = [&](size_t a, size_t b) {
        first = std::min(first, a);
        end = std::max(end, b);
    };
    auto new_line = [&]() {
        col = 0;
        if (row + 1 < lg.rows) {
            ++row;
            return;
        }
        uint16_t under = block()[static_cast<size_t>(row) * lg.cols];
        scroll_whole_up(static_cast<uint16_t>((under & 0xFF00) | 0x20));
        mark(0, cell_count());
    };
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        switch (c) {
        case '\r':
            col = 0;
            continue;
        case '\n':
            new_line();
            continue;
        case '\b':
            if (col > 0) col = std::min(col, lg.cols) - 1;
            continue;
        case '\t': {
            if (col >= lg.cols) new_line();
            int stop = std::min((col / 8 + 1) * 8, lg.cols);
            size_t at = static_cast<size_t>(row) * lg.cols;
            uint16_t* p = block() + at;
            for (int k = col; k < stop; ++k) p[k] = static_cast<uint16_t>((p[k] & 0xFF00) | 0x20);
            fill_plain(at + col, static_cast<size_t>(stop - col));
            mark(at + col, at + stop);
            col = stop;
            continue;
        }
        default:
            break;
        }
        if (col >= lg.cols) new_line();
        size_t at = static_cast<size_t>(row) * lg.cols + col;
        block()[at] = static_cast<uint16_t>((block()[at] & 0xFF00) | c);
        fill_plain(at, 1);
        mark(at, at + 1);
        ++col;
    }
    show_cells(first, end);
    vio_set_cur_pos(row, col);
}

void console_print(const std::string& text) { console_write(text.data(), text.size()); }

void console_invalidate() { lg.backend->invalidate(); }

void console_follow_window() { lg.backend->follow_window(); }

void console_restore_terminal() { lg.backend->restore(); }

namespace {
std::atomic<bool> keyboard_woken{false};
int wake_pipe[2] = {-1, -1};
std::once_flag wake_pipe_made;
void make_wake_pipe() {
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
}
}  // namespace

void kbd_wake() {
    std::call_once(wake_pipe_made, make_wake_pipe);
    keyboard_woken = true;
    const char byte = 1;
    if (wake_pipe[1] >= 0) (void)!write(wake_pipe[1], &byte, 1);
}

int console_detail::keyboard_wake_fd() {
    std::call_once(wake_pipe_made, make_wake_pipe);
    return wake_pipe[0];
}

bool console_detail::take_keyboard_wake() {
    if (!keyboard_woken.load()) return false;
    char bytes[16];
    if (keyboard_wake_fd() >= 0)
        while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
        }
    return keyboard_woken.exchange(false);
}

int kbd_char_in(KeyRecord* key, int wait_flag) {
    KeyRecord dummy;
    if (key == nullptr) key = &dummy;
    return lg.backend->kbd_char_in(key, wait_flag);
}

void kbd_set_status() { lg.backend->kbd_set_status(); }
void kbd_restore_status() { lg.backend->kbd_restore_status(); }
void dos_beep(int frequency, int duration_ms) { lg.backend->beep(frequency, duration_ms); }
