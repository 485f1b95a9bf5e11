// The -ansi profile's screen effects, as a VT100 with the VT102 editing
// functions and ANSI colours shows them. A cursor column equal to cols is the
// VT100's "last column" flag: the line is full and the next character wraps
// first; moves and edits take the cursor as being on the last column, but BS
// and CUB count from one past it.
#include "emulation/ansi_actions.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "emulation/vt_parser.h"
#include "link/link.h"
#include "screen/screen.h"
#include "screen/screen_edit.h"

AnsiState ansi;

namespace {

int at_least_one(int n) { return n < 1 ? 1 : n; }

// The cursor's column with a full line taken as its last column.
int column() { return std::min(screen.cursor_col, screen.cols - 1); }
void settle_column() { screen.cursor_col = std::max(column(), 0); }

// Printable bytes need the profile's print routine unless G0 or G1 in use is
// ASCII, insert mode is off, autowrap on and the cursor not below the region
// (text there must not scroll it; only a move takes the cursor there, and
// every move of a row ends here). A change made from inside a line code's
// ground routine stops it through the state, so that the next byte takes
// the other way.
[[gnu::always_inline]] inline void update_print_hook() {
    const int hook = ansi.charset[ansi.shift] != charset_ascii || ansi.insert || !ansi.autowrap ||
                     screen.cursor_row > screen.scroll_bottom;
    vt.print_hook = hook;
    // Only the two ground states change: the one the line code's ground
    // routine takes and the one that stops it.
    if (vt.state == (hook ? vt_ground : vt_print_hooked)) vt.state = hook ? vt_print_hooked : vt_ground;
}

bool tab_stop_at(int col) {
    if (col < ansi_tab_columns) return ansi.tab_stop[col] != 0;
    return col % 8 == 0;
}

// Rows the cursor may reach: the region with origin mode, else the screen.
int top_row() { return ansi.origin ? screen.scroll_top : 0; }
int bottom_row() { return ansi.origin ? screen.scroll_bottom : screen.rows - 1; }

// Answers go out under the link's write lock, so no keystroke comes between
// their bytes.
void answer(const char* bytes, int n) {
    std::lock_guard<std::mutex> guard(link_write_mutex);
    link_send_locked(bytes, n);
}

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

// Nearest of the 16 colours (xterm's values) to an RGB triple.
int nearest_colour(int r, int g, int b) {
    static constexpr int rgb[16][3] = {
        {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238},     {205, 0, 205},
        {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = r - rgb[i][0], dg = g - rgb[i][1], db = b - rgb[i][2];
        const long d = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// A 256-colour index as one of the 16: the first 16 are themselves, then the
// 6x6x6 cube and the grey ramp by their RGB values.
int colour_of_index(int32_t n) {
    if (n < 0 || n > 255) return -1;
    if (n < 16) return n;
    if (n < 232) {
        static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
        const int i = n - 16;
        return nearest_colour(level[i / 36], level[i / 6 % 6], level[i % 6]);
    }
    const int grey = 8 + (n - 232) * 10;
    return nearest_colour(grey, grey, grey);
}

void set_fg(uint16_t& style, int colour) {
    style = static_cast<uint16_t>((style & ~ext::fg_mask) | (colour < 0 ? 0 : colour + 1));
}
void set_bg(uint16_t& style, int colour) {
    style = static_cast<uint16_t>((style & ~ext::bg_mask) | ((colour < 0 ? 0 : colour + 1) << ext::bg_shift));
}

// ---- single characters ----------------------------------------------------

// From a full line BS and CUB count from one past the last column, as tmux
// does (vttest's screens are drawn that way there).
void ansi_backspace() {
    if (screen.cursor_col > 0) --screen.cursor_col;
}

void ansi_tab() {
    int col = column();
    const int last = screen.cols - 1;
    while (col < last) {
        ++col;
        if (tab_stop_at(col)) break;
    }
    screen.cursor_col = std::max(col, 0);
}

void ansi_carriage_return() { screen.cursor_col = 0; }

// Down one row: the region scrolls on its bottom row; below it the cursor
// goes on to the screen's last row without scrolling.
void ansi_index() {
    if (screen.cursor_row == screen.scroll_bottom)
        screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
    else if (screen.cursor_row < screen.rows - 1)
        ++screen.cursor_row;
    update_print_hook();
}

void ansi_reverse_index() {
    if (screen.cursor_row == screen.scroll_top)
        screen_scroll_down(screen.scroll_top, screen.scroll_bottom);
    else if (screen.cursor_row > 0)
        --screen.cursor_row;
    update_print_hook();
}

void ansi_line_feed() {
    ansi_index();
    if (ansi.newline) screen.cursor_col = 0;
}

// n calls of ansi_line_feed: down to the region's bottom row, then a scroll
// for each line feed left; below the region down to the screen's last row.
// The print hook follows the row's side of the region, which they keep.
void ansi_line_feeds(int n) {
    if (screen.smooth) {
        for (int i = 0; i < n; ++i) ansi_line_feed();
        return;
    }
    const int row = screen.cursor_row, bottom = screen.scroll_bottom;
    if (row <= bottom) {
        const int moves = row < bottom ? std::min(n, bottom - row) : 0;
        screen.cursor_row = row + moves;
        if (n > moves) screen_scroll_up_lines(screen.scroll_top, bottom, n - moves);
    } else if (row < screen.rows - 1) {
        screen.cursor_row = static_cast<int>(std::min<long long>(static_cast<long long>(row) + n, screen.rows - 1));
    }
    update_print_hook();
    if (ansi.newline) screen.cursor_col = 0;
}

void ansi_next_line() {
    ansi_index();
    screen.cursor_col = 0;
}

// ---- cursor movement --------------------------------------------------------

// Inside the region up and down stop at its margins, outside at the screen's
// edge.
void ansi_cursor_up(int n) {
    settle_column();
    const int top = screen.cursor_row >= screen.scroll_top ? screen.scroll_top : 0;
    screen.cursor_row = static_cast<int>(std::max<long long>(static_cast<long long>(screen.cursor_row) - at_least_one(n), top));
    update_print_hook();
}

void ansi_cursor_down(int n) {
    settle_column();
    const int bottom = screen.cursor_row <= screen.scroll_bottom ? screen.scroll_bottom : screen.rows - 1;
    screen.cursor_row =
        static_cast<int>(std::min<long long>(static_cast<long long>(screen.cursor_row) + at_least_one(n), bottom));
    update_print_hook();
}

void ansi_cursor_forward(int n) {
    screen.cursor_col = static_cast<int>(
        std::min<long long>(static_cast<long long>(column()) + at_least_one(n), screen.cols - 1));
}

void ansi_cursor_back(int n) {
    screen.cursor_col =
        static_cast<int>(std::max<long long>(static_cast<long long>(screen.cursor_col) - at_least_one(n), 0));
}

void ansi_cursor_line(int row) {
    const long long r = static_cast<long long>(top_row()) + at_least_one(row) - 1;
    screen.cursor_row = static_cast<int>(std::min<long long>(r, bottom_row()));
    settle_column();
    update_print_hook();
}

void ansi_cursor_column(int col) { screen.cursor_col = std::min(at_least_one(col), screen.cols) - 1; }

// As ansi_cursor_line then ansi_cursor_column, which sets the column the
// line's move settles.
// Every change of the sets, the shift, insert mode and autowrap ends in
// update_print_hook, so with the hook off only the new row can turn it on.
// Without origin mode the row is clamped in int: no top to add, so no
// overflow to guard against.
void ansi_cursor_position(int row, int col) {
    // Neither origin mode nor the hook, and a row in the region: only the
    // two clamps, on one straight path.
    const int plain_row = std::min(at_least_one(row), screen.rows) - 1;
    if ((ansi.origin | vt.print_hook) == 0 && plain_row <= screen.scroll_bottom) [[likely]] {
        screen.cursor_row = plain_row;
        ansi_cursor_column(col);
        return;
    }
    if (ansi.origin == 0) {
        screen.cursor_row = plain_row;
    } else {
        const long long r = static_cast<long long>(screen.scroll_top) + at_least_one(row) - 1;
        screen.cursor_row = static_cast<int>(std::min<long long>(r, screen.scroll_bottom));
    }
    ansi_cursor_column(col);
    if (vt.print_hook == 0 && screen.cursor_row <= screen.scroll_bottom) [[likely]]
        return;
    update_print_hook();
}

void ansi_cursor_next_line(int n) {
    ansi_cursor_down(n);
    screen.cursor_col = 0;
}

void ansi_cursor_previous_line(int n) {
    ansi_cursor_up(n);
    screen.cursor_col = 0;
}

void ansi_tab_forward(int n) {
    for (int i = std::min(at_least_one(n), screen.cols); i > 0; --i) ansi_tab();
}

void ansi_tab_back(int n) {
    int col = column();
    for (int i = std::min(at_least_one(n), screen.cols); i > 0 && col > 0; --i) {
        --col;
        while (col > 0 && !tab_stop_at(col)) --col;
    }
    screen.cursor_col = std::max(col, 0);
}

// ---- erasing and editing ------------------------------------------------------

void ansi_erase_line(int mode) {
    const int row = screen.cursor_row, col = column();
    switch (mode) {
    case 0: screen_fill_blank_in_row(row, col, screen.cols - col); break;
    case 1: screen_fill_blank_in_row(row, 0, col + 1); break;
    case 2: screen_fill_blank_in_row(row, 0, screen.cols); break;
    default: break;
    }
}

void ansi_erase_display(int mode) {
    const long long total = static_cast<long long>(screen.rows) * screen.cols;
    const long long cursor = static_cast<long long>(screen.cursor_row) * screen.cols + column();
    switch (mode) {
    case 0: screen_fill_blank(cursor, total - cursor); break;
    case 1: screen_fill_blank(0, cursor + 1); break;
    case 2: screen_fill_blank(0, total); break;
    default: break;
    }
}

void ansi_insert_chars(int n) {
    settle_column();
    screen_insert_cells(screen.cursor_row, screen.cursor_col, at_least_one(n));
}

void ansi_delete_chars(int n) {
    settle_column();
    screen_delete_cells(screen.cursor_row, screen.cursor_col, at_least_one(n));
}

void ansi_erase_chars(int n) { screen_erase_cells(screen.cursor_row, column(), at_least_one(n)); }

// Lines move only inside the region; the cursor stays, as tmux and xterm
// leave it.
void ansi_insert_lines(int n) {
    const int row = screen.cursor_row;
    if (row < screen.scroll_top || row > screen.scroll_bottom) return;
    const int passes = std::min(at_least_one(n), screen.scroll_bottom - row + 1);
    for (int i = 0; i < passes; ++i) screen_scroll_down(row, screen.scroll_bottom);
}

void ansi_delete_lines(int n) {
    const int row = screen.cursor_row;
    if (row < screen.scroll_top || row > screen.scroll_bottom) return;
    const int passes = std::min(at_least_one(n), screen.scroll_bottom - row + 1);
    for (int i = 0; i < passes; ++i) screen_scroll_up(row + 1, screen.scroll_bottom);
}

void ansi_scroll_up(int n) {
    const int passes = std::min(at_least_one(n), screen.scroll_bottom - screen.scroll_top + 1);
    for (int i = 0; i < passes; ++i) screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
}

void ansi_scroll_down(int n) {
    const int passes = std::min(at_least_one(n), screen.scroll_bottom - screen.scroll_top + 1);
    for (int i = 0; i < passes; ++i) screen_scroll_down(screen.scroll_top, screen.scroll_bottom);
}

// The character left of the cursor, n more times.
void ansi_repeat_char(int n) {
    const int col = std::min(screen.cursor_col, screen.cols) - 1;
    if (col < 0 || screen.cursor_row < 0 || screen.cursor_row >= screen.rows) return;
    const size_t i = static_cast<size_t>(screen.cursor_row) * screen.cols + col;
    if (static_cast<long long>(i) >= screen.buffer_length / 2) return;
    const ExtCell word = screen.ext != nullptr ? screen.ext[i] : 0;
    if ((word & ext::role_mask) != ext::role_single) return;
    const uint32_t cp = ext::code_of(word);
    const long long times = std::min<long long>(at_least_one(n), static_cast<long long>(screen.rows) * screen.cols);
    const uint16_t saved = screen.current_style;
    if (screen.ext != nullptr) screen.current_style = ext::style_of(word);
    for (long long k = 0; k < times; ++k) {
        if (cp != 0) {
            if (!ansi.autowrap && screen.cursor_col >= screen.cols) screen.cursor_col = screen.cols - 1;
            if (ansi.insert) ansi_insert_chars(1);
            screen_put_code_point(cp, 1);
            ansi_after_print();
        } else {
            ansi_print(screen.buffer[i] & 0xFF);
        }
    }
    screen.current_style = saved;
}

// ---- attributes ------------------------------------------------------------------

// The attributes of one parameter on their own, every one but 38 and 48.
constexpr uint16_t plain_attribute(uint16_t style, int v) {
    switch (v) {
    case 0: return 0;
    case 1: return style | ext::bold;
    case 2: return style | ext::faint;
    case 4: return style | ext::underline;
    case 5:
    case 6: return style | ext::blink;
    case 7: return style | ext::reverse;
    case 8: return style | ext::hidden;
    case 22: return style & static_cast<uint16_t>(~(ext::bold | ext::faint));
    case 24: return style & static_cast<uint16_t>(~ext::underline);
    case 25: return style & static_cast<uint16_t>(~ext::blink);
    case 27: return style & static_cast<uint16_t>(~ext::reverse);
    case 28: return style & static_cast<uint16_t>(~ext::hidden);
    case 39: return style & static_cast<uint16_t>(~ext::fg_mask);
    case 49: return style & static_cast<uint16_t>(~ext::bg_mask);
    default:
        if (v >= 30 && v <= 37) return static_cast<uint16_t>((style & ~ext::fg_mask) | (v - 30 + 1));
        if (v >= 40 && v <= 47) return static_cast<uint16_t>((style & ~ext::bg_mask) | ((v - 40 + 1) << ext::bg_shift));
        if (v >= 90 && v <= 97) return static_cast<uint16_t>((style & ~ext::fg_mask) | (v - 90 + 8 + 1));
        if (v >= 100 && v <= 107)
            return static_cast<uint16_t>((style & ~ext::bg_mask) | ((v - 100 + 8 + 1) << ext::bg_shift));
        return style;
    }
}

// Each plain attribute is (style & keep) | add: keep is its result on all
// bits set, add its result on none. 38 and 48 have colour_form as add, which
// no plain attribute adds.
constexpr int plain_attributes = 108;
constexpr uint16_t colour_form = 0xFFFF;
struct AttributeMasks {
    uint16_t keep[plain_attributes];
    uint16_t add[plain_attributes];
};
constexpr AttributeMasks attribute_masks = [] {
    AttributeMasks m{};
    for (int v = 0; v < plain_attributes; ++v) {
        m.keep[v] = plain_attribute(0xFFFF, v);
        m.add[v] = v == 38 || v == 48 ? colour_form : plain_attribute(0, v);
    }
    return m;
}();
static_assert([] {
    for (int v = 0; v < plain_attributes; ++v)
        if (v != 38 && v != 48 && plain_attribute(0, v) == colour_form) return false;
    return true;
}());

// 38;5;n and 38;2;r;g;b at p[i], the same for the background with 48: sets
// the colour and gives the style and the index of the form's last parameter.
// Kept out of ansi_set_attributes, whose loop then keeps the style in a
// register.
struct ColourForm {
    uint16_t style;
    int last;
};
[[gnu::noinline]] ColourForm extended_colour(uint16_t style, const int32_t* p, int i, int n) {
    const int32_t v = p[i];
    int colour = -2;
    if (i + 2 < n && p[i + 1] == 5) {
        colour = colour_of_index(p[i + 2]);
        i += 2;
    } else if (i + 4 < n && p[i + 1] == 2) {
        if (p[i + 2] <= 255 && p[i + 3] <= 255 && p[i + 4] <= 255)
            colour = nearest_colour(p[i + 2], p[i + 3], p[i + 4]);
        i += 4;
    } else {
        i = n;  // an incomplete colour spoils the rest
    }
    if (colour >= 0) {
        if (v == 38) set_fg(style, colour);
        else set_bg(style, colour);
    }
    return {style, i};
}

bool is_plain_attribute(int32_t v) {
    return static_cast<uint32_t>(v) < plain_attributes && attribute_masks.add[v] != colour_form;
}

// The parameters from p[i] on, with the style they start from.
[[gnu::noinline]] void set_attributes_from(uint16_t style, const int32_t* p, int i, int n) {
    for (; i < n; ++i) {
        const int32_t v = p[i];
        if (is_plain_attribute(v))
            style = static_cast<uint16_t>((style & attribute_masks.keep[v]) | attribute_masks.add[v]);
        else if (v == 38 || v == 48) {
            const ColourForm form = extended_colour(style, p, i, n);
            style = form.style;
            i = form.last;
        }
    }
    screen.current_style = style;
}

// Plain parameters here, with no call in the loop, so that it saves no
// registers; the first other one hands the rest on.
void ansi_set_attributes(const int32_t* p, int n) {
    uint16_t style = n == 0 ? 0 : screen.current_style;
    for (int i = 0; i < n; ++i) {
        const int32_t v = p[i];
        if (!is_plain_attribute(v)) [[unlikely]]
            return set_attributes_from(style, p, i, n);
        style = static_cast<uint16_t>((style & attribute_masks.keep[v]) | attribute_masks.add[v]);
    }
    screen.current_style = style;
}

// ---- reports -------------------------------------------------------------------------

void ansi_status_report(int request) {
    char text[32];
    char* end = text;
    if (request == 5) {
        std::memcpy(text, "\x1b[0n", 4);
        end += 4;
    } else if (request == 6) {
        *end++ = '\x1b';
        *end++ = '[';
        end = put_decimal(end, screen.cursor_row - top_row() + 1);
        *end++ = ';';
        end = put_decimal(end, column() + 1);
        *end++ = 'R';
    } else {
        return;
    }
    answer(text, static_cast<int>(end - text));
}

// A VT100 with the advanced video option.
void ansi_device_attributes(int request) {
    if (request != 0) return;
    static constexpr char reply[] = "\x1b[?1;2c";
    answer(reply, sizeof reply - 1);
}

// ---- region, modes, character sets ------------------------------------------------

void home() {
    screen.cursor_row = top_row();
    screen.cursor_col = 0;
    update_print_hook();
}

// A region of two rows at least; the cursor goes home.
void ansi_set_region(int top, int bottom) {
    const int t = at_least_one(top);
    const int b = bottom == 0 ? screen.rows : std::min(bottom, screen.rows);
    if (t >= b) return;
    screen.scroll_top = t - 1;
    screen.scroll_bottom = b - 1;
    home();
    update_print_hook();
}

void clear_screen_home() {
    screen_fill_blank(0, static_cast<long long>(screen.rows) * screen.cols);
    screen.scroll_top = 0;
    screen.scroll_bottom = screen.rows - 1;
    home();
    update_print_hook();
}

void ansi_set_modes(int marker, const int32_t* p, int n, int on) {
    for (int i = 0; i < n; ++i) {
        if (marker == 0) {
            if (p[i] == 4) ansi.insert = on;         // IRM
            else if (p[i] == 20) ansi.newline = on;  // LNM
            continue;
        }
        switch (p[i]) {
        case 1: ansi.cursor_keys.store(on, std::memory_order_relaxed); break;  // DECCKM
        case 3: clear_screen_home(); break;  // DECCOLM: the width stays, the screen clears
        case 6:                              // DECOM
            ansi.origin = on;
            home();
            break;
        case 7: ansi.autowrap = on; break;   // DECAWM
        default: break;
        }
    }
    update_print_hook();
}

void ansi_keypad_mode(int application) { ansi.keypad.store(application, std::memory_order_relaxed); }

void ansi_designate_charset(int intermediate, int final_byte) {
    const int g = intermediate == ')' ? 1 : 0;
    ansi.charset[g] = final_byte == '0' ? charset_graphics : final_byte == 'A' ? charset_uk : charset_ascii;
    update_print_hook();
}

// The JIS codes' kana shift follows SO where G1 holds no set of its own.
void ansi_shift_charset(int g) {
    ansi.shift = g;
    vt.kana_shift = g == 1 && ansi.charset[1] == charset_ascii;
    update_print_hook();
}

void ansi_save_cursor() {
    screen.saved_cursor_row = screen.cursor_row;
    screen.saved_cursor_col = screen.cursor_col;
    ansi.saved.style = screen.current_style;
    std::copy(std::begin(ansi.charset), std::end(ansi.charset), ansi.saved.charset);
    ansi.saved.shift = ansi.shift;
    ansi.saved.origin = ansi.origin;
}

void ansi_restore_cursor() {
    screen_clamp_saved_cursor(true);
    screen.cursor_row = screen.saved_cursor_row;
    screen.cursor_col = screen.saved_cursor_col;
    screen.current_style = ansi.saved.style;
    std::copy(std::begin(ansi.saved.charset), std::end(ansi.saved.charset), ansi.charset);
    ansi.origin = ansi.saved.origin;
    ansi_shift_charset(ansi.saved.shift);
}

void ansi_set_tab() {
    const int col = column();
    if (col >= 0 && col < ansi_tab_columns) ansi.tab_stop[col] = 1;
}

void ansi_clear_tabs(int mode) {
    if (mode == 0) {
        const int col = column();
        if (col >= 0 && col < ansi_tab_columns) ansi.tab_stop[col] = 0;
    } else if (mode == 3) {
        std::fill(std::begin(ansi.tab_stop), std::end(ansi.tab_stop), uint8_t{0});
    }
}

// The screen filled with 'E' in the default style, the region the whole
// screen, the cursor home.
void ansi_screen_alignment() {
    const uint16_t style = screen.current_style;
    screen.current_style = 0;
    screen_fill_all('E');
    screen.current_style = style;
    screen.scroll_top = 0;
    screen.scroll_bottom = screen.rows - 1;
    screen.cursor_row = 0;
    screen.cursor_col = 0;
    update_print_hook();
}

void ansi_soft_reset() {
    ansi.insert = 0;
    ansi.origin = 0;
    ansi.autowrap = 1;
    ansi.cursor_keys.store(0, std::memory_order_relaxed);
    ansi.keypad.store(0, std::memory_order_relaxed);
    ansi.charset[0] = ansi.charset[1] = charset_ascii;
    ansi.shift = 0;
    vt.kana_shift = 0;
    ansi.saved = AnsiCursor{};
    screen.saved_cursor_row = screen.saved_cursor_col = 0;
    screen.current_style = 0;
    screen.scroll_top = 0;
    screen.scroll_bottom = screen.rows - 1;
    update_print_hook();
}

void ansi_full_reset() {
    ansi_state_reset();
    screen.current_style = 0;
    screen.saved_cursor_row = screen.saved_cursor_col = 0;
    vt_full_reset();
    update_print_hook();
}

}  // namespace

void ansi_state_reset() {
    ansi.autowrap = 1;
    ansi.origin = 0;
    ansi.insert = 0;
    ansi.newline = 0;
    ansi.cursor_keys.store(0, std::memory_order_relaxed);
    ansi.keypad.store(0, std::memory_order_relaxed);
    ansi.charset[0] = ansi.charset[1] = charset_ascii;
    ansi.shift = 0;
    ansi.saved = AnsiCursor{};
    // A reset between a character's two halves must not bring back the
    // region of the screen before it.
    ansi.held_bottom = -1;
    for (int c = 0; c < ansi_tab_columns; ++c) ansi.tab_stop[c] = c % 8 == 0 ? 1 : 0;
    update_print_hook();
}

uint32_t dec_graphics(unsigned b) {
    static constexpr uint16_t glyphs[32] = {
        0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
        0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
        0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
    };
    return b >= 0x5F && b <= 0x7E ? glyphs[b - 0x5F] : b;
}

void ansi_print(unsigned b) {
    if (screen.cursor_col >= screen.cols) {
        if (ansi.autowrap) {
            screen.cursor_col = 0;
            ansi_index();
        } else {
            screen.cursor_col = screen.cols - 1;
        }
    }
    if (ansi.insert) screen_insert_cells(screen.cursor_row, screen.cursor_col, 1);
    // The line is not full now, so the put does not wrap; below the region
    // it must not scroll the region either.
    const int bottom = screen.scroll_bottom;
    if (screen.cursor_row > bottom) screen.scroll_bottom = screen.rows - 1;
    const int set = ansi.charset[ansi.shift];
    if (set == charset_graphics && b >= 0x5F && b <= 0x7E)
        screen_put_code_point(dec_graphics(b), 1);
    else if (set == charset_uk && b == '#')
        screen_put_code_point(0xA3, 1);
    else
        screen_put_char(static_cast<uint8_t>(b));
    screen.scroll_bottom = bottom;
    ansi_after_print();
}

void ansi_before_code_char() {
    if (screen.cursor_col >= screen.cols) {
        if (ansi.autowrap) {
            screen.cursor_col = 0;
            ansi_index();
        } else {
            screen.cursor_col = screen.cols - 1;
        }
    }
    ansi.held_bottom = screen.scroll_bottom;
    if (screen.cursor_row > screen.scroll_bottom) screen.scroll_bottom = screen.rows - 1;
}

void ansi_after_print() {
    if (ansi.held_bottom >= 0) {
        screen.scroll_bottom = ansi.held_bottom;
        ansi.held_bottom = -1;
    }
    if (!ansi.autowrap && screen.cursor_col >= screen.cols) screen.cursor_col = screen.cols - 1;
}

const VtActions ansi_actions = {
    .bell = vt_bell,
    .backspace = ansi_backspace,
    .tab = ansi_tab,
    .carriage_return = ansi_carriage_return,
    .index = ansi_index,
    .reverse_index = ansi_reverse_index,
    .cursor_up = ansi_cursor_up,
    .cursor_down = ansi_cursor_down,
    .cursor_forward = ansi_cursor_forward,
    .cursor_back = ansi_cursor_back,
    .cursor_position = ansi_cursor_position,
    .erase_display = ansi_erase_display,
    .erase_line = ansi_erase_line,
    .insert_lines = ansi_insert_lines,
    .delete_lines = ansi_delete_lines,
    .set_attributes = ansi_set_attributes,
    .status_report = ansi_status_report,
    .set_region = ansi_set_region,
    .save_cursor = ansi_save_cursor,
    .restore_cursor = ansi_restore_cursor,
    .full_reset = ansi_full_reset,
    .line_feeds = ansi_line_feeds,
    .line_feed = ansi_line_feed,
    .next_line = ansi_next_line,
    .set_tab = ansi_set_tab,
    .clear_tabs = ansi_clear_tabs,
    .insert_chars = ansi_insert_chars,
    .delete_chars = ansi_delete_chars,
    .erase_chars = ansi_erase_chars,
    .cursor_column = ansi_cursor_column,
    .cursor_line = ansi_cursor_line,
    .cursor_next_line = ansi_cursor_next_line,
    .cursor_previous_line = ansi_cursor_previous_line,
    .tab_forward = ansi_tab_forward,
    .tab_back = ansi_tab_back,
    .scroll_up = ansi_scroll_up,
    .scroll_down = ansi_scroll_down,
    .repeat_char = ansi_repeat_char,
    .device_attributes = ansi_device_attributes,
    .set_modes = ansi_set_modes,
    .keypad_mode = ansi_keypad_mode,
    .designate_charset = ansi_designate_charset,
    .shift_charset = ansi_shift_charset,
    .screen_alignment = ansi_screen_alignment,
    .soft_reset = ansi_soft_reset,
    .print = [](int b) { ansi_print(static_cast<unsigned>(b)); },
    .before_code_char = ansi_before_code_char,
    .after_print = ansi_after_print,
};
