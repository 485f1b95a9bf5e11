// The terminal's screen: a grid of cells in the console's logical video buffer,
// with cursor, scroll region and current attribute. Changes only widen the
// changed span; screen_flush shows it in one call.
#pragma once
#include <climits>
#include <cstdint>
#include <string>

#include "platform/console.h"

#include "platform/ext_cell.h"
#include "screen/display_options.h"

struct ScreenState {
    int rows = 24;
    int cols = 80;
    int smooth = 0;
    const char* title = "";
    int scroll_top = 0;
    int scroll_bottom = 23;
    int cursor_row = 0;
    int cursor_col = 0;          // == cols: line full, next character wraps first
    uint8_t current_attribute = 0;
    uint16_t attribute_cell = 0;
    uint16_t blank_cell = 0;
    uint16_t* buffer = nullptr;  // owned by the console
    int buffer_length = 0;       // bytes
    int dirty_start = 0;         // cell index, inclusive
    int dirty_end = 0;           // cell index, exclusive
    uint16_t* saved_screen = nullptr;
    int saved_screen_length = 0; // bytes
    int saved_cursor_row = 0;
    int saved_cursor_col = 0;
    uint8_t saved_attribute = 0;
    // Extended cells (see above): one per cell of the buffer, null when off.
    ExtCell* ext = nullptr;
    uint16_t current_style = 0;  // style written with every character and blank
    ExtCell* saved_ext = nullptr;
    bool styled = false;         // written cells carry ext::styled (the -ansi profile)
};

extern ScreenState screen;

void set_attribute(uint8_t attribute);
void screen_put_char(uint8_t c);
void screen_put_wide_char(uint8_t first, uint8_t second);
// Puts a character by its code point, `width` cells wide: 1, 2 (a wide_left
// and a wide_right cell), or 0 for a combining mark, which joins the cell
// before the cursor (dropped when that cell has one already, or at the start
// of a line). Without extended cells the 16-bit cells get the character when
// it is ASCII, else '?' in each cell. A glyph cut in half by the write keeps
// its other half as a blank.
void screen_put_code_point(uint32_t cp, int width);
// Puts the characters cps[0..n), widths[k] cells wide each as for
// screen_put_code_point (a code point below 0x80 is a printable ASCII byte,
// put as screen_put_char puts it), while they fit on the cursor's line
// without a wrap or a scroll; returns how many were put, 0 when the first
// does not fit.
int screen_put_code_points(const uint32_t* cps, const int8_t* widths, int n);
// A run of glyphs that a receiver writes straight into the cursor's line,
// with extended cells: its cells and words from the cursor, the cells that
// fit there without a wrap or a scroll, and what each written cell holds.
struct ScreenRun {
    uint16_t* cells = nullptr;
    ExtCell* words = nullptr;
    int room = 0;
    uint16_t attribute = 0;  // or'ed into a 16-bit cell
    ExtCell style = 0;       // or'ed into a word: the current style, as held
    ExtCell first_before = 0;  // the word that was at the cursor
};
// Opens a run at the cursor: false without extended cells or where
// screen_put_code_points would put nothing.
bool screen_run_open(ScreenRun& run);
// Ends a run that wrote whole glyphs into its first `cells` cells (cells > 0),
// the last of them holding last_before before: as screen_put_code_points
// ends, a glyph cut by either end keeps its other half as a blank, the
// changed span covers the cells and the cursor moves past them.
void screen_run_close(const ScreenRun& run, int cells, ExtCell last_before);
// Writes printable ASCII from text while it fits on the cursor's line
// without a wrap or a scroll, as screen_put_char would; returns the bytes
// written, 0 when the cursor is not at such a place or text[0] is no
// printable ASCII.
int screen_put_ascii_run(const unsigned char* text, int length);
// The extended word of a character written now: code 0 (the 16-bit cell's
// own character) in the current style. Like screen_ext_blank it gives the
// word as the plane holds it (XOR the console's vio_ext_flip), to be stored
// in screen.ext as it is.
ExtCell screen_ext_style();
// The extended word of a blank made now (erase, scroll): the current
// background alone.
ExtCell screen_ext_blank();
// Gives n cells of the cursor's row from cell index start, whose 16-bit
// cells were just written, the word of a character in the current style.
inline void screen_ext_run(long long start, int n);
// Blanks count cells from cell index start (clipped to the screen) with the
// blank cell and, with extended cells, screen_ext_blank; anything pending is
// shown first so the fill lands on top of it.
void screen_fill_blank(long long start, long long count);
// screen_fill_blank of count cells from column col of row: the same, with no
// division to find the row (an erase in the line).
void screen_fill_blank_in_row(int row, int col, int count);
// Takes the console's buffer and plane into screen.buffer, buffer_length
// and ext.
void screen_attach_buffer();
// Extended words were written through the console's _ext calls while the
// screen was showing: the screen forgets which rows hold only zeros.
void screen_ext_rows_changed();
void screen_scroll_up(int first, int last);
// n calls of screen_scroll_up(first, last), the rows moved once.
void screen_scroll_up_lines(int first, int last, int n);
void screen_scroll_down(int first, int last);
void screen_flush();
int screen_save();
int screen_restore();
void screen_park_cursor();
// Puts ScreenState back to its initial values (tests, and before display set-up).
void screen_state_reset();
// Pulls the VT100 saved cursor back onto the screen after a change of size: a
// row or column past the last becomes the last. With keep_wrap_position, the
// column just past the last one, where a full line waits to wrap, stays.
void screen_clamp_saved_cursor(bool keep_wrap_position = false);

// Display set-up and colours.
extern uint8_t colour_table[8];
int display_setup(const DisplayOptions& options, const char* title);
// Follows the console to a new size without clearing it: the screen becomes
// the console's size cut to the rows and columns asked for, cells keep their
// place from the top-left, the cursor, the saved cursor and the scroll region
// are pulled onto it, and a title row still showing the title is centred
// again. 1 when the size differs from the one last laid out.
int display_resize(const DisplayOptions& asked);
void display_redraw_title();
void parse_colour_string(const char* text);

namespace screen_detail {
// What the screen's flags of rows that may hold words follow (screen_buffer.cpp
// keeps them): the plane, the rows and the console's vio_ext_stamp they were
// made for, the flip the console holds the words with, the flags, and a count
// of the changes that may have raised one.
struct ExtTrack {
    const ExtCell* plane = nullptr;
    int rows = INT_MIN;
    uint64_t stamp = 0;
    ExtCell flip = 0;
    uint8_t* flags = nullptr;
    uint64_t raised = 0;
};
extern ExtTrack ext_track;
void ext_run_stale(long long start, int n);
}  // namespace screen_detail

// Inline, for it follows every run of text a receiver writes: with the flip
// and the flags current, text in the default style on a row of zeros leaves
// the words alone, and other text gets its words and raises its row's flag.
inline void screen_ext_run(long long start, int n) {
    screen_detail::ExtTrack& track = screen_detail::ext_track;
    if ((screen.styled ? ext::styled : 0) != track.flip || screen.ext != track.plane ||
        track.stamp != vio_ext_stamp() || track.rows != screen.rows)
        return screen_detail::ext_run_stale(start, n);
    const ExtCell word = static_cast<ExtCell>(screen.current_style) << ext::style_shift;
    // The row's flag first: it is mostly raised, while the style changes
    // from run to run.
    uint8_t& flag = track.flags[screen.cursor_row];
    if (flag == 0) {
        if (word == 0) return;
        flag = 1;
        ++track.raised;
    }
    ext_fill(screen.ext + start, static_cast<size_t>(n), word);
}
