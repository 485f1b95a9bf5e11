// Turns console cells into terminal output. It keeps a shadow of what the
// terminal shows and emits only the cells that differ, as cursor positioning,
// SGR colour changes, erases and printable UTF-8: no byte of a cell ever
// reaches the terminal as a control. Rows that moved up or down since the
// last render are moved with the terminal's own scrolling (a scroll region
// and index or reverse index) instead of being drawn again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RenderState {
    bool valid = false;          // false: the terminal's picture is unknown
    int rows = 0;                // size of the shadow: the part of the screen
    int cols = 0;                //   that the window shows
    std::vector<uint32_t> shown; // per column: cell | how it is drawn << 16
    std::vector<uint64_t> shown_ext;  // per column: its extended word, when drawn with them
    int cursor_row = -1;         // where the terminal's cursor is; -1 unknown
    int cursor_col = -1;
    int attribute = -1;          // attribute the terminal draws in (styled: 1 << 16 | style); -1 unknown
    bool full_width = false;     // the shadow spans the window's whole width
    int win_rows = 0;            // the window's height
};

// Brings rows [first_row, end_row) of a rows x cols screen onto a window of
// win_rows x win_cols (only the top-left part that fits is drawn), appending
// the output to `out`. An invalid state redraws everything. With ext (the
// screen's extended cells, one per cell) a cell with a code point is drawn
// as that character, a styled one in its style; a word without either
// draws the 16-bit cell as without them.
void render_rows(RenderState& state, const uint16_t* cells, int rows, int cols, int first_row,
                 int end_row, int win_rows, int win_cols, std::string& out, const uint64_t* ext = nullptr);
// Places the terminal's cursor at (row, col), clipped to what the shadow
// covers (a column == cols shows at the last column).
void render_cursor(RenderState& state, int row, int col, std::string& out);
// Forgets the terminal's picture: the next render draws everything.
void render_invalidate(RenderState& state);
// Forgets only the terminal's colours (someone else wrote an SGR).
void render_forget_attribute(RenderState& state);

// SGR sequence for a PC attribute byte: low nibble foreground, high nibble
// background, bits 3 and 7 the bright halves, PC colour order.
std::string sgr_for_attribute(uint8_t attribute);
// SGR sequence for an extended cell's style: a reset, then what the style
// sets (bold 1, faint 2, underline 4, blink 5, reverse 7, hidden 8, colours
// 30-37, 90-97, 40-47, 100-107); default colours are the reset's.
std::string sgr_for_style(uint16_t style);
