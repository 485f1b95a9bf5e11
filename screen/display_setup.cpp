// Display set-up: colours from the machine profile, DORVIKCL and -colors, the
// screen size from -line and -cols, a cleared console with the title on row 0.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/option_compare.h"
#include "screen/screen.h"

uint8_t colour_table[8] = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};

namespace {

// The size the screen was last laid out for, by display set-up or a resize;
// the title on row 0 was centred for laid_cols.
int laid_rows = 0;
int laid_cols = 0;

struct MachineProfile {
    const char* name;  // nullptr: the default row
    uint8_t slots[8];
};

constexpr MachineProfile machine_profiles[] = {
    {"PCAT", {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E}},
    {"PS55", {0x00, 0x40, 0x40, 0x08, 0xA0, 0x40, 0x80, 0x04}},
    {"FMR", {0x07, 0x0A, 0x03, 0x03, 0x05, 0x0C, 0x87, 0x70}},
    {nullptr, {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E}},
};

void apply_machine_profile(const char* machine) {
    const MachineProfile* p = machine_profiles;
    while (p->name != nullptr && !option_equals(p->name, machine)) ++p;
    std::memcpy(colour_table, p->slots, sizeof colour_table);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads slot after slot of a colour string into slots until a pair of hex
// digits is incomplete; returns how many slots it wrote.
int read_colour_string(const char* text, uint8_t* slots) {
    if (text == nullptr) return 0;
    for (int k = 0; k < 8; ++k) {
        // The first digit is checked before the second is read, so the end of
        // the text stops the parse without reading past it.
        int high = hex_value(text[2 * k]);
        if (high < 0) return k;
        int low = hex_value(text[2 * k + 1]);
        if (low < 0) return k;
        slots[k] = static_cast<uint8_t>(high * 16 + low);
    }
    return 8;
}

// Where display set-up puts the title on a row of `cols` columns, and how
// much of it fits.
void title_place(const char* title, int cols, int* start, int* length) {
    *length = static_cast<int>(std::min<size_t>(std::strlen(title), static_cast<size_t>(cols)));
    *start = std::max(0, (cols - *length) / 2);
}

// Row 0 as display set-up writes it: blank in slot 0, the title centred in
// slot 7.
void draw_title_row(const char* title, int cols) {
    vio_wrt_n_cell(static_cast<uint16_t>(colour_table[0] << 8 | ' '), static_cast<size_t>(cols), 0, 0);
    int start, length;
    title_place(title, cols, &start, &length);
    vio_wrt_char_str_att(title, static_cast<size_t>(length), 0, start, colour_table[7]);
}

// Whether row 0 of a buffer `cols` wide still shows the title as it was
// centred for laid_cols (the part of it that the width keeps): nothing but
// blanks around it, and at least one of its visible characters in slot 7.
// Host text that has replaced it, or scrolled it away, is left alone.
bool title_still_shown(const uint16_t* row, int cols) {
    int start, length;
    title_place(screen.title, laid_cols, &start, &length);
    bool seen = false;
    for (int c = 0; c < std::min(cols, laid_cols); ++c) {
        const bool in_title = c >= start && c < start + length;
        const char want = in_title ? screen.title[c - start] : ' ';
        if (static_cast<char>(row[c] & 0xFF) != want) return false;
        if (in_title && want != ' ') {
            if (row[c] >> 8 != colour_table[7]) return false;
            seen = true;
        }
    }
    return seen;
}

// One side of the screen: the console's, cut to what was asked for (0: no
// bound).
int bounded(int asked, int console) { return asked > 0 ? std::min(asked, console) : console; }

}  // namespace

void parse_colour_string(const char* text) { read_colour_string(text, colour_table); }

void display_options_add_colours(DisplayOptions& options, const char* text) {
    options.colour_count = std::max(options.colour_count, read_colour_string(text, options.colours));
}

int display_setup(const DisplayOptions& options, const char* title) {
    if (title == nullptr) title = "";
    if (const char* machine = std::getenv("MACHINE")) apply_machine_profile(machine);
    if (const char* colours = std::getenv("DORVIKCL")) parse_colour_string(colours);
    std::memcpy(colour_table, options.colours,
                static_cast<size_t>(std::clamp(options.colour_count, 0, 8)));
    if (options.smooth) screen.smooth = 1;

    int want_rows = options.rows, want_cols = options.cols;

    // Nothing to draw on until a back end is in use; the user's terminal is
    // the one to take when nobody chose.
    if (!console_ready() && console_use_terminal() != 1) return 0;

    VioMode current;
    vio_get_mode(&current);
    if (want_rows == 0) want_rows = current.rows;
    if (want_cols == 0) want_cols = current.cols;
    VioMode wanted = current;
    wanted.rows = want_rows;
    wanted.cols = want_cols;
    int rows, cols;
    if (vio_set_mode(wanted) == 0) {
        rows = want_rows;
        cols = want_cols;
    } else if (want_rows <= current.rows && want_cols <= current.cols) {
        rows = current.rows;
        cols = current.cols;
    } else {
        return 0;
    }
    // Row 1 must exist below the title.
    if (rows < 2 || cols < 2) return 0;
    screen.rows = rows;
    screen.cols = cols;
    // A smaller screen must not leave the VT100 saved cursor outside it.
    screen_clamp_saved_cursor();

    set_attribute(colour_table[0]);
    if (vio_get_ext() != nullptr) {
        // The screen's blanks in the current style; the title row keeps the
        // look it has without extended cells.
        vio_scroll_up_ext(0, 0, 65535, 65535, 65535, screen.blank_cell, screen_ext_blank());
        vio_wrt_n_cell(screen.blank_cell, static_cast<size_t>(cols), 0, 0);
    } else {
        vio_scroll_up(0, 0, 65535, 65535, 65535, screen.blank_cell);
    }

    set_attribute(colour_table[7]);
    int start, length;
    title_place(title, cols, &start, &length);
    vio_wrt_char_str_att(title, static_cast<size_t>(length), 0, start, colour_table[7]);

    screen.title = title;
    screen.scroll_top = 0;
    screen.scroll_bottom = rows - 1;
    set_attribute(colour_table[0]);
    screen.cursor_row = 1;
    screen.cursor_col = 0;
    vio_set_cur_pos(1, 0);

    screen_attach_buffer();
    screen.dirty_start = screen.buffer_length;
    screen.dirty_end = 0;
    laid_rows = rows;
    laid_cols = cols;
    return 1;
}

int display_resize(const DisplayOptions& asked) {
    if (!console_ready() || screen.title == nullptr) return 0;
    VioMode now;
    vio_get_mode(&now);
    int rows = bounded(asked.rows, now.rows), cols = bounded(asked.cols, now.cols);
    if (rows != now.rows || cols != now.cols) {
        VioMode wanted = now;
        wanted.rows = rows;
        wanted.cols = cols;
        if (vio_set_mode(wanted) != 0) rows = now.rows, cols = now.cols;
    }
    size_t length_bytes = 0;
    uint16_t* buffer = vio_get_buf(&length_bytes);
    // Nothing moved: the console kept its size and the screen still covers it.
    if (rows == now.rows && cols == now.cols && rows == screen.rows && cols == screen.cols && rows == laid_rows &&
        cols == laid_cols && buffer == screen.buffer)
        return 0;
    if (rows < 2 || cols < 2 || static_cast<long long>(rows) * cols * 2 > static_cast<long long>(length_bytes))
        return 0;

    // A region reaching the last row keeps reaching it; one that starts
    // below the new last row becomes the whole screen.
    const bool region_to_end = screen.scroll_bottom >= screen.rows - 1;
    const bool cols_changed = cols != screen.cols;
    screen.rows = rows;
    screen.cols = cols;
    if (screen.scroll_top >= rows || screen.scroll_top < 0) {
        screen.scroll_top = 0;
        screen.scroll_bottom = rows - 1;
    } else {
        screen.scroll_bottom = region_to_end ? rows - 1 : std::min(screen.scroll_bottom, rows - 1);
    }
    screen.cursor_row = std::clamp(screen.cursor_row, 0, rows - 1);
    // A full line waiting to wrap stays so while the width stays.
    if (cols_changed && screen.cursor_col >= cols) screen.cursor_col = cols - 1;
    screen.cursor_col = std::max(screen.cursor_col, 0);
    screen_clamp_saved_cursor();

    if (title_still_shown(buffer, cols)) draw_title_row(screen.title, cols);
    screen_attach_buffer();
    vio_show_buf(0, static_cast<size_t>(rows) * cols * 2);
    screen.dirty_start = screen.buffer_length;
    screen.dirty_end = 0;
    vio_set_cur_pos(screen.cursor_row, screen.cursor_col);
    const bool changed = rows != laid_rows || cols != laid_cols;
    laid_rows = rows;
    laid_cols = cols;
    return changed ? 1 : 0;
}

void display_redraw_title() { display_setup(DisplayOptions{}, screen.title); }
