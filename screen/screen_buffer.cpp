// The terminal's picture in the console's video buffer. Drawing only widens
// the changed span; screen_flush shows it with one console call. Indices and
// lengths are plain ints, so screens of 32768 cells and more work too.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "platform/console.h"
#include "screen/screen.h"
#include "screen/session_log.h"

ScreenState screen;
screen_detail::ExtTrack screen_detail::ext_track;

namespace {

int cell_capacity() { return screen.buffer == nullptr ? 0 : screen.buffer_length / 2; }

// True when row r exists both on the screen and in the buffer.
bool row_exists(int r) {
    if (r < 0 || r >= screen.rows || screen.cols <= 0) return false;
    return static_cast<long long>(r + 1) * screen.cols <= cell_capacity();
}

void widen(int start, int end) {
    screen.dirty_start = std::min(screen.dirty_start, start);
    screen.dirty_end = std::max(screen.dirty_end, end);
}

uint16_t* row_at(int r) { return screen.buffer + static_cast<size_t>(r) * screen.cols; }
ExtCell* ext_row_at(int r) { return screen.ext + static_cast<size_t>(r) * screen.cols; }

// The console holds the words XOR a flip: in the profile whose cells carry
// ext::styled the flip is that bit, so that text and blanks in the default
// style are held as 0 there too. plane_flip is the console's flip; the
// screen is the only one that changes it, when screen.styled changed.
ExtCell& plane_flip = screen_detail::ext_track.flip;

ExtCell wanted_flip() { return screen.styled ? ext::styled : 0; }

void follow_profile();

// The words of a character and of a blank written now, as held.
inline ExtCell style_word() {
    if (wanted_flip() != plane_flip) follow_profile();
    return (static_cast<ExtCell>(screen.current_style) << ext::style_shift | wanted_flip()) ^ plane_flip;
}

inline ExtCell blank_word() {
    if (wanted_flip() != plane_flip) follow_profile();
    return (static_cast<ExtCell>(screen.current_style & ext::bg_mask) << ext::style_shift | wanted_flip()) ^
           plane_flip;
}

// Rows that may hold a word other than 0, one flag per row; a clear flag is
// a row of zeros. Text and blanks in the default style are 0, and then a
// scroll moves only the flags and the rows that have words, and a row of
// zeros takes more of them without a store: the words are four times the
// bytes of the 16-bit cells. A flag is set wherever the screen writes
// another word, and all of them when anything else may have (a new buffer,
// a restore, a write through the console, a word handed out by
// screen_ext_style or screen_ext_blank).
// screen_ext_run, inline in the header, reads them through ext_track.
std::vector<uint8_t> row_words;
const ExtCell*& tracked_plane = screen_detail::ext_track.plane;  // the plane the flags describe
int& tracked_rows = screen_detail::ext_track.rows;               // the rows they were made for
uint64_t& seen_stamp = screen_detail::ext_track.stamp;          // the console's vio_ext_stamp they follow
// Counts the changes that may have set a flag; rows clear_low to clear_high
// were all clear when it stood at clear_raised, and stay so until it moves.
uint64_t& raised = screen_detail::ext_track.raised;
uint64_t clear_raised = ~uint64_t{0};
int clear_low = 0, clear_high = -1;

void mark_row(int r) {
    if (r >= 0 && r < screen.rows && static_cast<size_t>(r) < row_words.size()) {
        row_words[static_cast<size_t>(r)] = 1;
        ++raised;
    }
}

// How many of rows [low, high] hold words, counted up to `enough`.
int rows_holding(int low, int high, int enough) {
    const uint8_t* flags = row_words.data() + low;
    int count = 0, left = high - low + 1;
    for (; left > 0 && count < enough; flags += 8, left -= 8) {
        uint64_t eight;
        std::memcpy(&eight, flags, 8);
        if (left < 8) eight &= (uint64_t{1} << (8 * left)) - 1;
        count += static_cast<int>((eight * 0x0101010101010101ull) >> 56);  // flags are 0 or 1
    }
    return count;
}

// Eight bytes more than the rows, so that flags can be read eight at a time.
__attribute__((noinline)) void mark_all_rows() {
    row_words.assign(static_cast<size_t>(std::max(screen.rows, 0)) + 8, 1);
    screen_detail::ext_track.flags = row_words.data();
    tracked_rows = std::max(screen.rows, 0);
    ++raised;
    tracked_plane = screen.ext;
    seen_stamp = vio_ext_stamp();
}

// Makes the flags describe screen.ext as it is now; with extended cells only.
inline void sync_rows() {
    if (screen.ext != tracked_plane || tracked_rows != screen.rows || seen_stamp != vio_ext_stamp())
        mark_all_rows();
}

// Whether row r (on the screen) holds only zeros.
bool row_clear(int r) {
    sync_rows();
    return row_words[static_cast<size_t>(r)] == 0;
}

__attribute__((noinline)) void follow_profile() {
    const ExtCell flip = wanted_flip(), change = flip ^ plane_flip;
    console_ext_flip(flip);
    if (screen.saved_ext != nullptr)
        for (int i = 0; i < screen.saved_screen_length / 2; ++i) screen.saved_ext[i] ^= change;
    plane_flip = flip;
    tracked_plane = nullptr;
}

// Moves the extended words of rows [first, last] one row up (or down).
void move_ext_rows(int first, int last, bool up) {
    const size_t width = static_cast<size_t>(screen.cols);
    sync_rows();
    // The rows the move reads or writes, and how many of them hold words.
    const int low = up ? first - 1 : first, high = up ? last : last + 1;
    // Past half the rows the count is not needed.
    const int holding = rows_holding(low, high, (high - low + 2) / 2 + 1);
    if (holding == 0) return;
    ++raised;
    uint8_t* const flags = row_words.data();
    if (holding > 2) {
        if (up) {
            if (ExtCell* moved = vio_ext_slide_up((first - 1) * width, (last + 1) * width, width)) {
                screen.ext = moved;
                tracked_plane = moved;
                std::memmove(flags + first - 1, flags + first, static_cast<size_t>(last - first + 1));
                flags[last] = 1;  // what the plane held past the window
                return;
            }
        } else if (ExtCell* moved = vio_ext_slide_down(first * width, (last + 2) * width, width)) {
            screen.ext = moved;
            tracked_plane = moved;
            std::memmove(flags + first + 1, flags + first, static_cast<size_t>(last - first + 1));
            flags[first] = 1;  // what the plane held before the window
            return;
        }
        if (2 * holding > high - low) {
            if (up) {
                std::memmove(ext_row_at(first - 1), ext_row_at(first), (last - first + 1) * width * sizeof(ExtCell));
                std::memmove(flags + first - 1, flags + first, static_cast<size_t>(last - first + 1));
            } else {
                std::memmove(ext_row_at(first + 1), ext_row_at(first), (last - first + 1) * width * sizeof(ExtCell));
                std::memmove(flags + first + 1, flags + first, static_cast<size_t>(last - first + 1));
            }
            return;
        }
    }
    const int step = up ? 1 : -1;
    const int begin = up ? first : last, end = up ? last + 1 : first - 1;
    for (int r = begin; r != end; r += step) {
        const size_t from = static_cast<size_t>(r), to = static_cast<size_t>(r - step);
        if (flags[from])
            std::memcpy(ext_row_at(r - step), ext_row_at(r), width * sizeof(ExtCell));
        else if (flags[to])
            std::fill(ext_row_at(r - step), ext_row_at(r - step) + width, ExtCell{0});
        flags[to] = flags[from];
    }
}

// The row brought in by a scroll: blanks.
void blank_ext_row(int r, ExtCell blank) {
    if (blank == 0 && row_clear(r)) return;
    ext_fill(ext_row_at(r), static_cast<size_t>(screen.cols), blank);
    sync_rows();
    row_words[static_cast<size_t>(r)] = blank != 0;
    if (blank != 0) ++raised;
}

// Whether any of rows [low, high] holds words.
inline bool any_row_holding(int low, int high) {
    const uint8_t* flags = row_words.data() + low;
    for (int left = high - low + 1; left > 0; flags += 8, left -= 8) {
        uint64_t eight;
        std::memcpy(&eight, flags, 8);
        if (left < 8) eight &= (uint64_t{1} << (8 * left)) - 1;
        if (eight != 0) return true;
    }
    return false;
}

// Rows [first, last] brought in by a scroll, with the flags current:
// blanks, the rows being contiguous in one fill.
void blank_ext_rows(int first, int last, ExtCell blank) {
    if (blank == 0 && !any_row_holding(first, last)) return;
    ext_fill(ext_row_at(first), static_cast<size_t>(last - first + 1) * screen.cols, blank);
    std::fill(row_words.data() + first, row_words.data() + last + 1, uint8_t{blank != 0});
    if (blank != 0) ++raised;
}

// A scroll of rows [first, last] one row up (or down) for the words: they
// move and the row left behind is blanked; with first past last only that
// row (last, or first going down) is blanked. Zeros moved over zeros and
// blanked with zeros need nothing.
__attribute__((noinline)) void move_and_blank_ext(int first, int last, bool up, ExtCell blank) {
    if (first <= last) move_ext_rows(first, last, up);
    blank_ext_row(up ? last : first, blank);
}

inline void scroll_ext(int first, int last, bool up) {
    const ExtCell blank = blank_word();
    sync_rows();
    const int low = up ? std::min(first - 1, last) : first, high = up ? last : std::max(last + 1, first);
    if (blank == 0) {
        if (raised == clear_raised && low >= clear_low && high <= clear_high) return;
        if (!any_row_holding(low, high)) {
            clear_low = low;
            clear_high = high;
            clear_raised = raised;
            return;
        }
    }
    move_and_blank_ext(first, last, up, blank);
}

// A scroll of rows [low, high] up by k rows (0 < k, k <= high - low + 1)
// for the words, as k scrolls of one row: the words of rows [low + k, high]
// move to [low, high - k] and rows [high - k + 1, high] are blanked.
__attribute__((noinline)) void scroll_ext_lines(int low, int high, int k, ExtCell blank) {
    const size_t width = static_cast<size_t>(screen.cols);
    uint8_t* const flags = row_words.data();
    const int moving = high - low + 1 - k;  // rows that keep their words, a row or more higher
    const int holding = rows_holding(low, high, (high - low + 2) / 2 + 1);
    if (holding > 0 && moving > 0) {
        ++raised;
        bool moved_rows = false;
        if (holding > 2) {
            if (ExtCell* moved = vio_ext_slide_up(low * width, (high + 1) * width, k * width)) {
                screen.ext = moved;
                tracked_plane = moved;
                std::memmove(flags + low, flags + low + k, static_cast<size_t>(moving));
                // What the plane held past the window.
                std::fill(flags + high - k + 1, flags + high + 1, uint8_t{1});
                moved_rows = true;
            } else if (2 * holding > high - low) {
                std::memmove(ext_row_at(low), ext_row_at(low + k), static_cast<size_t>(moving) * width * sizeof(ExtCell));
                std::memmove(flags + low, flags + low + k, static_cast<size_t>(moving));
                moved_rows = true;
            }
        }
        for (int to = low; !moved_rows && to < low + moving; ++to) {
            const size_t from = static_cast<size_t>(to + k), at = static_cast<size_t>(to);
            if (flags[from])
                std::memcpy(ext_row_at(to), ext_row_at(to + k), width * sizeof(ExtCell));
            else if (flags[at])
                std::fill(ext_row_at(to), ext_row_at(to) + width, ExtCell{0});
            flags[at] = flags[from];
        }
    }
    blank_ext_rows(high - k + 1, high, blank);
}

// The half at k of a cut wide glyph becomes a blank in its style.
__attribute__((noinline)) void blank_half(long long k) {
    screen.ext[k] = (screen.ext[k] & (ExtCell{0xFFFF} << ext::style_shift | ext::styled)) | ' ';
    mark_row(static_cast<int>(k / screen.cols));
    screen.buffer[k] = static_cast<uint16_t>((screen.buffer[k] & 0xFF00) | ' ');
    widen(static_cast<int>(k), static_cast<int>(k) + 1);
}

// Before cells [i, i + width) of one row are written: a wide glyph whose
// other half lies outside them keeps that half as a blank in its style.
// col is i's column (the cursor's, where the callers write).
inline void split_cut_glyphs(long long i, int col, int width) {
    auto blank = blank_half;
    if (col > 0 && ext::role_of(screen.ext[i]) == ext::role_wide_right &&
        ext::role_of(screen.ext[i - 1]) == ext::role_wide_left)
        blank(i - 1);
    const long long last = i + width - 1;
    if (col + width < screen.cols && ext::role_of(screen.ext[last]) == ext::role_wide_left &&
        ext::role_of(screen.ext[last + 1]) == ext::role_wide_right)
        blank(last + 1);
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

// Which of eight bytes are not printable ASCII (0x20-0x7E): bit 7 of each
// such byte's lane, found without looking at each byte; 0 when all are.
inline uint64_t unprintable_lanes(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
    const uint64_t below = (x - ones * 0x20) & ~x & highs;
    const uint64_t above = ((x + ones) | x) & highs;
    return below | above;
}

typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint16_t Cells8 __attribute__((vector_size(16)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));
typedef uint16_t Cells4 __attribute__((vector_size(8)));

// Cells of the k (0-7) printable bytes at text, k known: two stores that may
// overlap instead of a test per byte.
inline void put_few(uint16_t* cell, const unsigned char* text, int k, uint16_t attribute) {
    if (k >= 4) {
        Bytes4 a, b;
        std::memcpy(&a, text, 4);
        std::memcpy(&b, text + k - 4, 4);
        const Cells4 first = __builtin_convertvector(a, Cells4) | attribute;
        const Cells4 last = __builtin_convertvector(b, Cells4) | attribute;
        std::memcpy(cell, &first, 8);
        std::memcpy(cell + k - 4, &last, 8);
    } else {
        for (int i = 0; i < k; ++i) cell[i] = static_cast<uint16_t>(text[i] | attribute);
    }
}

}  // namespace

void set_attribute(uint8_t attribute) {
    screen.current_attribute = attribute;
    screen.attribute_cell = static_cast<uint16_t>(attribute << 8);
    screen.blank_cell = static_cast<uint16_t>((attribute << 8) | 0x20);
}

// Whoever takes a word other than 0 may write it anywhere: every row may
// hold one from then on.
ExtCell screen_ext_style() {
    const ExtCell word = style_word();
    if (word != 0) mark_all_rows();
    return word;
}

ExtCell screen_ext_blank() {
    const ExtCell word = blank_word();
    if (word != 0) mark_all_rows();
    return word;
}

// Brings the flip and the flags up to date, then writes the run's words as
// screen_ext_run does.
void screen_detail::ext_run_stale(long long start, int n) {
    style_word();
    sync_rows();
    const ExtCell word = static_cast<ExtCell>(screen.current_style) << ext::style_shift;
    const size_t row = static_cast<size_t>(screen.cursor_row);
    if (word == 0 && row_words[row] == 0) return;
    ext_fill(screen.ext + start, static_cast<size_t>(n), word);
    if (word != 0 && row_words[row] == 0) {
        row_words[row] = 1;
        ++raised;
    }
}

void screen_put_char(uint8_t c) {
    long long i = place(1);
    if (i >= 0) {
        screen.buffer[i] = static_cast<uint16_t>(c | screen.attribute_cell);
        if (screen.ext != nullptr) {
            const ExtCell word = style_word();
            if (word != 0 || !row_clear(screen.cursor_row)) {
                split_cut_glyphs(i, screen.cursor_col, 1);
                screen.ext[i] = word;
                if (word != 0) mark_row(screen.cursor_row);
            }
        }
        widen(static_cast<int>(i), static_cast<int>(i) + 1);
    }
    screen.cursor_col += 1;
}

void screen_put_wide_char(uint8_t first, uint8_t second) {
    long long i = place(2);
    if (i >= 0) {
        screen.buffer[i] = static_cast<uint16_t>(first | screen.attribute_cell);
        screen.buffer[i + 1] = static_cast<uint16_t>(second | screen.attribute_cell);
        if (screen.ext != nullptr) {
            const ExtCell word = style_word();
            if (word != 0 || !row_clear(screen.cursor_row)) {
                split_cut_glyphs(i, screen.cursor_col, 2);
                screen.ext[i] = screen.ext[i + 1] = word;
                if (word != 0) mark_row(screen.cursor_row);
            }
        }
        widen(static_cast<int>(i), static_cast<int>(i) + 2);
    }
    screen.cursor_col += 2;
}

namespace {

// The combining mark joins the cell left of the cursor (the last one while
// a full line waits to wrap), or the first half of the wide glyph there.
void join_mark(uint32_t mark) {
    if (screen.ext == nullptr || screen.cursor_col <= 0 || !row_exists(screen.cursor_row)) return;
    int col = std::min(screen.cursor_col, screen.cols) - 1;
    long long i = static_cast<long long>(screen.cursor_row) * screen.cols + col;
    if (ext::role_of(screen.ext[i]) == ext::role_wide_right && col > 0 &&
        ext::role_of(screen.ext[i - 1]) == ext::role_wide_left)
        --i;
    if (ext::mark_of(screen.ext[i]) != 0) return;
    screen.ext[i] |= static_cast<ExtCell>(mark & ext::code_mask) << ext::mark_shift;
    mark_row(screen.cursor_row);
    widen(static_cast<int>(i), static_cast<int>(i) + 1);
}

}  // namespace

void screen_put_code_point(uint32_t cp, int width) {
    cp &= ext::code_mask;
    if (width <= 0) {
        join_mark(cp);
        return;
    }
    const int w = width >= 2 ? 2 : 1;
    long long i = place(w);
    if (i >= 0) {
        const uint16_t ch = cp >= 0x20 && cp < 0x7F ? static_cast<uint16_t>(cp) : '?';
        for (int k = 0; k < w; ++k) screen.buffer[i + k] = static_cast<uint16_t>(ch | screen.attribute_cell);
        if (screen.ext != nullptr) {
            split_cut_glyphs(i, screen.cursor_col, w);
            const ExtCell word = cp | style_word();
            mark_row(screen.cursor_row);
            if (w == 1) {
                screen.ext[i] = word;
            } else {
                screen.ext[i] = word | ext::role_wide_left;
                screen.ext[i + 1] = word | ext::role_wide_right;
            }
        }
        widen(static_cast<int>(i), static_cast<int>(i) + w);
    }
    screen.cursor_col += w;
}

int screen_put_code_points(const uint32_t* cps, const int8_t* widths, int n) {
    const int row = screen.cursor_row, col = screen.cursor_col;
    if (col < 0 || col >= screen.cols || row < 0 || row > screen.scroll_bottom || row >= screen.rows) return 0;
    const long long start = static_cast<long long>(row) * screen.cols + col;
    const long long room = std::min<long long>(screen.cols - col, cell_capacity() - start);
    // The characters that fit, and the cells they take.
    int taken = 0;
    long long cells = 0;
    while (taken < n && cells + std::min<int>(widths[taken], 2) <= room) cells += std::min<int>(widths[taken++], 2);
    if (taken == 0) return 0;
    // Marks before the first glyph join the cell before the cursor as it is
    // before the glyph is written, as screen_put_code_point would join them.
    int first = 0;
    while (first < taken && widths[first] <= 0) join_mark(cps[first++] & ext::code_mask);
    if (screen.ext != nullptr && cells > 0) split_cut_glyphs(start, col, static_cast<int>(cells));
    uint16_t* const cell = screen.buffer + start;
    ExtCell* const word = screen.ext != nullptr ? screen.ext + start : nullptr;
    const ExtCell style = screen.ext != nullptr ? style_word() : 0;
    const uint16_t attribute = screen.attribute_cell, unknown = static_cast<uint16_t>('?' | attribute);
    long long at = 0, glyph = -1;  // the cell of the last character put
    for (int k = first; k < taken; ++k) {
        const uint32_t cp = cps[k] & ext::code_mask;
        const int w = widths[k];
        if (w <= 0) {
            if (glyph < 0)
                join_mark(cp);
            else if (word != nullptr && ext::mark_of(word[glyph]) == 0)
                word[glyph] |= static_cast<ExtCell>(cp) << ext::mark_shift;
            continue;
        }
        glyph = at;
        if (w == 1) {
            const bool ascii = cp < 0x80;
            cell[at] = ascii ? static_cast<uint16_t>(cp | attribute) : unknown;
            if (word != nullptr) word[at] = (ascii ? 0 : cp) | style;
            at += 1;
        } else {
            cell[at] = cell[at + 1] = unknown;
            if (word != nullptr) {
                word[at] = cp | style | ext::role_wide_left;
                word[at + 1] = cp | style | ext::role_wide_right;
            }
            at += 2;
        }
    }
    if (cells > 0) {
        if (word != nullptr) mark_row(row);
        widen(static_cast<int>(start), static_cast<int>(start + cells));
    }
    screen.cursor_col += static_cast<int>(cells);
    return taken;
}

bool screen_run_open(ScreenRun& run) {
    const int row = screen.cursor_row, col = screen.cursor_col;
    if (screen.ext == nullptr || col < 0 || col >= screen.cols || row < 0 || row > screen.scroll_bottom ||
        row >= screen.rows)
        return false;
    const long long start = static_cast<long long>(row) * screen.cols + col;
    const long long room = std::min<long long>(screen.cols - col, cell_capacity() - start);
    if (room <= 0) return false;
    run.cells = screen.buffer + start;
    run.words = screen.ext + start;
    run.room = static_cast<int>(room);
    run.attribute = screen.attribute_cell;
    run.style = style_word();
    run.first_before = run.words[0];
    return true;
}

void screen_run_close(const ScreenRun& run, int cells, ExtCell last_before) {
    const long long start = run.cells - screen.buffer;
    const int col = screen.cursor_col;
    auto blank = [](long long k) {
        screen.ext[k] = (screen.ext[k] & (ExtCell{0xFFFF} << ext::style_shift | ext::styled)) | ' ';
        screen.buffer[k] = static_cast<uint16_t>((screen.buffer[k] & 0xFF00) | ' ');
        widen(static_cast<int>(k), static_cast<int>(k) + 1);
    };
    if (col > 0 && ext::role_of(run.first_before) == ext::role_wide_right &&
        ext::role_of(screen.ext[start - 1]) == ext::role_wide_left)
        blank(start - 1);
    if (col + cells < screen.cols && ext::role_of(last_before) == ext::role_wide_left &&
        ext::role_of(screen.ext[start + cells]) == ext::role_wide_right)
        blank(start + cells);
    mark_row(screen.cursor_row);
    widen(static_cast<int>(start), static_cast<int>(start + cells));
    screen.cursor_col += cells;
}

int screen_put_ascii_run(const unsigned char* text, int length) {
    const int row = screen.cursor_row, col = screen.cursor_col;
    if (col < 0 || col >= screen.cols || row < 0 || row > screen.scroll_bottom || row >= screen.rows) return 0;
    const long long start = static_cast<long long>(row) * screen.cols + col;
    if (start >= cell_capacity()) return 0;
    int room = static_cast<int>(std::min<long long>({screen.cols - col, cell_capacity() - start, length}));
    uint16_t* cell = screen.buffer + start;
    const uint16_t attribute = screen.attribute_cell;
    int n = 0;
    // Eight bytes at a time while they are all printable, then one by one.
    while (room - n >= 8) {
        uint64_t x;
        std::memcpy(&x, text + n, 8);
        if (const uint64_t lanes = unprintable_lanes(x); lanes != 0) {
            // The lowest marked lane is exact: the bytes before it are all
            // printable, and the run ends there.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            const int k = __builtin_ctzll(lanes) >> 3;
#else
            int k = 0;
            while (text[n + k] >= 0x20 && text[n + k] < 0x7F) ++k;
#endif
            put_few(cell + n, text + n, k, attribute);
            n += k;
            room = n;
            break;
        }
        Bytes8 b;
        std::memcpy(&b, text + n, 8);
        const Cells8 fresh = __builtin_convertvector(b, Cells8) | attribute;
        std::memcpy(cell + n, &fresh, 16);
        n += 8;
    }
    while (n < room && text[n] >= 0x20 && text[n] < 0x7F) {
        cell[n] = static_cast<uint16_t>(text[n] | attribute);
        ++n;
    }
    if (n == 0) return 0;
    if (screen.ext != nullptr) {
        const ExtCell word = style_word();
        if (word != 0 || !row_clear(row)) {
            split_cut_glyphs(start, col, n);
            ext_fill(screen.ext + start, static_cast<size_t>(n), word);
            if (word != 0) mark_row(row);
        }
    }
    widen(static_cast<int>(start), static_cast<int>(start) + n);
    screen.cursor_col += n;
    return n;
}

namespace {

// A wide glyph cut by either end of the count cells from start (column col,
// the last before column end_col) goes whole, as a terminal erases it.
inline void take_cut_glyphs_whole(long long& start, long long& count, int& col, int& end_col) {
    // cell_capacity() >= rows * cols, without its division.
    if (screen.buffer == nullptr || screen.buffer_length < 2LL * screen.rows * screen.cols) return;
    if (col != 0 && ext::role_of(screen.ext[start]) == ext::role_wide_right &&
        ext::role_of(screen.ext[start - 1]) == ext::role_wide_left)
        --start, ++count, --col;
    const long long last = start + count - 1;
    if (end_col != screen.cols && ext::role_of(screen.ext[last]) == ext::role_wide_left &&
        ext::role_of(screen.ext[last + 1]) == ext::role_wide_right)
        ++count, ++end_col;
}

// The fill of an erase once its span is clipped to the screen and what was
// pending shown: count cells (count > 0) from cell index start, at (row, col),
// the last on last_row before column end_col, cut wide glyphs taken whole.
// Out of line: the erases of a screen without words take the console's
// 16-bit write directly and need none of its registers.
[[gnu::noinline]] void blank_span(long long start, long long count, int row, int col, int last_row, int end_col) {
    if (screen.ext != nullptr) {
        take_cut_glyphs_whole(start, count, col, end_col);
        const ExtCell blank = blank_word();
        sync_rows();
        // Zeros over rows of zeros: only the cells change.
        if (blank == 0 && !any_row_holding(row, last_row)) {
            vio_wrt_n_cell_keep_ext(screen.blank_cell, static_cast<size_t>(count), row, col);
            return;
        }
        vio_wrt_n_cell_ext(screen.blank_cell, blank, static_cast<size_t>(count), row, col);
        const bool last_whole = end_col == screen.cols;
        // Rows blanked whole with 0 hold only zeros now.
        for (long long r = row; (blank != 0 || count >= screen.cols) && r <= last_row && r < screen.rows; ++r) {
            const bool whole = (r > row || col == 0) && (r < last_row || last_whole);
            if (blank != 0)
                row_words[static_cast<size_t>(r)] = 1, ++raised;
            else if (whole)
                row_words[static_cast<size_t>(r)] = 0;
        }
        seen_stamp = vio_ext_stamp();
    } else {
        vio_wrt_n_cell(screen.blank_cell, static_cast<size_t>(count), row, col);
    }
}

// The start of an erase within a row, inlined into each kind: a span that
// is not within one row goes to the general erase, what was pending is
// shown; false when nothing is left to fill here.
[[gnu::always_inline]] inline bool erase_in_row_begins(int row, int col, int count) {
    if (row < 0 || row >= screen.rows || col < 0 || count > screen.cols - col) [[unlikely]] {
        screen_fill_blank(static_cast<long long>(row) * screen.cols + col, count);
        return false;
    }
    screen_flush();
    return count > 0;
}

// screen_fill_blank_in_row with words, in one frame: the check of the span,
// the flush and the fill of a span within one row, one row's flag to test
// and set.
[[gnu::noinline]] void blank_in_row(int row, int col, int count) {
    if (!erase_in_row_begins(row, col, count)) return;
    long long start = static_cast<long long>(row) * screen.cols + col, n = count;
    int end_col = col + count;
    take_cut_glyphs_whole(start, n, col, end_col);
    count = static_cast<int>(n);
    const ExtCell blank = blank_word();
    sync_rows();
    uint8_t& flag = row_words[static_cast<size_t>(row)];
    // Zeros over a row of zeros: only the cells change.
    if (blank == 0 && flag == 0) {
        vio_wrt_n_cell_keep_ext(screen.blank_cell, static_cast<size_t>(count), row, col);
        return;
    }
    vio_wrt_n_cell_ext(screen.blank_cell, blank, static_cast<size_t>(count), row, col);
    if (blank != 0)
        flag = 1, ++raised;
    else if (count >= screen.cols)
        flag = 0;  // blanked whole with 0
    seen_stamp = vio_ext_stamp();
}

// The same without words: the console's 16-bit write fills and shows.
[[gnu::noinline]] void blank_cells_in_row(int row, int col, int count) {
    if (!erase_in_row_begins(row, col, count)) return;
    vio_wrt_n_cell(screen.blank_cell, static_cast<size_t>(count), row, col);
}

}  // namespace

void screen_fill_blank(long long start, long long count) {
    long long total = static_cast<long long>(screen.rows) * screen.cols;
    if (start < 0) start = 0;
    if (count > total - start) count = total - start;
    screen_flush();
    if (count <= 0 || screen.cols <= 0) return;
    const long long last = start + count - 1;
    blank_span(start, count, static_cast<int>(start / screen.cols), static_cast<int>(start % screen.cols),
               static_cast<int>(last / screen.cols), static_cast<int>(last % screen.cols) + 1);
}

void screen_fill_blank_in_row(int row, int col, int count) {
    if (screen.ext != nullptr) return blank_in_row(row, col, count);
    blank_cells_in_row(row, col, count);
}

void screen_attach_buffer() {
    size_t length_bytes = 0;
    screen.buffer = vio_get_buf(&length_bytes);
    screen.buffer_length = static_cast<int>(length_bytes);
    screen.ext = vio_get_ext();
    plane_flip = vio_ext_flip();
    mark_all_rows();
}

void screen_ext_rows_changed() { mark_all_rows(); }

void screen_scroll_up(int first, int last) {
    first = std::max(first, screen.scroll_top + 1);
    last = std::min(last, screen.scroll_bottom);
    // With first == last + 1 (a region of one row) only that row is blanked.
    if (!row_exists(last)) return;
    first = std::max(first, 1);
    // Only a scroll of the whole screen sends its top row away for good.
    if (first == 1 && last == screen.rows - 1 && session_log_active())
        session_log_row(row_at(0), screen.cols, screen.ext != nullptr ? ext_row_at(0) : nullptr);
    size_t width = static_cast<size_t>(screen.cols);
    // The rows are contiguous: one move shifts them all up by a line, or
    // the buffer moves a line on when the region is most of it.
    if (first <= last) {
        if (uint16_t* moved = vio_buf_slide_up((first - 1) * width, (last + 1) * width, width))
            screen.buffer = moved;
        else
            std::memmove(row_at(first - 1), row_at(first), (last - first + 1) * width * 2);
    }
    cell_fill(row_at(last), width, screen.blank_cell);
    if (screen.ext != nullptr) scroll_ext(first, last, true);
    // A first row below the last one still blanks the last: the span covers it.
    widen(std::min(first - 1, last) * screen.cols, (last + 1) * screen.cols);
    if (screen.smooth) screen_flush();
}

void screen_scroll_up_lines(int first, int last, int n) {
    const int top = std::max(std::max(first, screen.scroll_top + 1), 1), bottom = std::min(last, screen.scroll_bottom);
    // One scroll at a time where each shows itself (smooth), sends a row to
    // the session log, or has a region of no rows.
    if (n <= 1 || screen.smooth || session_log_active() || top > bottom + 1) {
        for (int i = 0; i < n; ++i) screen_scroll_up(first, last);
        return;
    }
    if (!row_exists(bottom)) return;
    // Rows top - 1 ... bottom; k of them come in blank, all of them when n
    // is at least their count.
    const int height = bottom - top + 2, k = std::min(n, height);
    const size_t width = static_cast<size_t>(screen.cols);
    if (k < height) {
        if (uint16_t* moved = vio_buf_slide_up((top - 1) * width, (bottom + 1) * width, k * width))
            screen.buffer = moved;
        else
            std::memmove(row_at(top - 1), row_at(top - 1 + k), static_cast<size_t>(height - k) * width * 2);
    }
    cell_fill(row_at(bottom - k + 1), static_cast<size_t>(k) * width, screen.blank_cell);
    if (screen.ext != nullptr) {
        const ExtCell blank = blank_word();
        sync_rows();
        if (blank != 0 || any_row_holding(top - 1, bottom)) scroll_ext_lines(top - 1, bottom, k, blank);
    }
    widen((top - 1) * screen.cols, (bottom + 1) * screen.cols);
}

void screen_scroll_down(int first, int last) {
    first = std::max(first, screen.scroll_top);
    last = std::min(last, screen.scroll_bottom - 1);
    if (!row_exists(first)) return;
    while (last >= first && !row_exists(last + 1)) --last;
    size_t width = static_cast<size_t>(screen.cols);
    // As a scroll up: one move, or the buffer moves a line back.
    if (first <= last) {
        if (uint16_t* moved = vio_buf_slide_down(first * width, (last + 2) * width, width))
            screen.buffer = moved;
        else
            std::memmove(row_at(first + 1), row_at(first), (last - first + 1) * width * 2);
    }
    cell_fill(row_at(first), width, screen.blank_cell);
    if (screen.ext != nullptr) scroll_ext(first, last, false);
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
    delete[] screen.saved_ext;
    screen.saved_screen = nullptr;
    screen.saved_ext = nullptr;
    screen.saved_screen_length = 0;
    long long length = static_cast<long long>(std::max(screen.rows, 0)) * std::max(screen.cols, 0) * 2;
    uint16_t* copy = new (std::nothrow) uint16_t[static_cast<size_t>(length / 2) + 1];
    ExtCell* ext_copy = nullptr;
    if (copy != nullptr && vio_get_ext() != nullptr) {
        ext_copy = new (std::nothrow) ExtCell[static_cast<size_t>(length / 2) + 1];
        if (ext_copy == nullptr) {
            delete[] copy;
            copy = nullptr;
        }
    }
    if (copy == nullptr) {
        dos_beep(220, 100);
        return 0;
    }
    size_t read = static_cast<size_t>(length);
    vio_read_cell_str_ext(copy, ext_copy, &read, 0, 0);
    screen.saved_screen = copy;
    screen.saved_ext = ext_copy;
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
    screen.ext = vio_get_ext();
    vio_wrt_cell_str_ext(screen.saved_screen, screen.saved_ext, static_cast<size_t>(screen.saved_screen_length), 0,
                         0);
    mark_all_rows();
    vio_set_cur_pos(screen.cursor_row, screen.cursor_col);
    delete[] screen.saved_screen;
    delete[] screen.saved_ext;
    screen.saved_screen = nullptr;
    screen.saved_ext = nullptr;
    screen.saved_screen_length = 0;
    return 1;
}

void screen_park_cursor() { vio_set_cur_pos(screen.rows - 1, 0); }

void screen_state_reset() {
    delete[] screen.saved_screen;
    delete[] screen.saved_ext;
    row_words.clear();
    screen_detail::ext_track.flags = nullptr;
    tracked_rows = INT_MIN;
    tracked_plane = nullptr;
    plane_flip = vio_ext_flip();
    screen = ScreenState{};
}

void screen_clamp_saved_cursor(bool keep_wrap_position) {
    const int past = keep_wrap_position ? screen.cols + 1 : screen.cols;
    if (screen.saved_cursor_row >= screen.rows) screen.saved_cursor_row = screen.rows - 1;
    if (screen.saved_cursor_col >= past) screen.saved_cursor_col = screen.cols - 1;
}
