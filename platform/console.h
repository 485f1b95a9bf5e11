// Console and keyboard services: a logical video buffer of 16-bit cells
// (character in the low byte, attribute in the high byte, row after row) that
// the program writes into, and a back end that shows ranges of it, places the
// cursor, delivers keys and sounds the bell.
//
// Two back ends exist: the user's terminal (console_use_terminal) and an
// in-memory console for tests (console_use_memory). Everything above the
// platform layer goes through these functions only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VioMode {
    int cols = 0;
    int rows = 0;
};

// Key record as the keyboard delivers it.
struct KeyRecord {
    uint8_t ch = 0;       // character code; 0 or 0xE0 for extended keys
    uint8_t scan = 0;     // PC scan code, 0 for plain characters
    uint8_t status = 0;   // 0 when no key was waiting
    uint16_t shift = 0;   // shift-state word
};

// --- back ends --------------------------------------------------------------

// Real terminal on standard input/output. Returns 0 when standard output is not
// a terminal. Saves the terminal modes for restoring on every way out.
int console_use_terminal();
// In-memory console of the given size (tests). Always succeeds; every
// memconsole record (keys, beeps, shows, output, size limit) starts afresh.
void console_use_memory(int rows, int cols);
// True once a back end is in use.
bool console_ready();
// Restores the user's terminal (modes, attributes, cursor on the last line).
// Safe to call more than once and from a signal-free exit path.
void console_restore_terminal();

// --- video (Vio) --------------------------------------------------------------

// Address and byte length of the logical video buffer (rows × cols × 2).
uint16_t* vio_get_buf(size_t* byte_length);
// vio_ext_slide_up (below) for the cells: returns the buffer's new address
// (vio_get_buf's from now on), or null when nothing moved.
uint16_t* vio_buf_slide_up(size_t first, size_t end, size_t step);
// vio_ext_slide_down (below) for the cells.
uint16_t* vio_buf_slide_down(size_t first, size_t end, size_t step);
// Shows byte range [offset, offset + length) of the buffer.
void vio_show_buf(size_t byte_offset, size_t byte_length);
void vio_set_cur_pos(int row, int col);
void vio_get_cur_pos(int* row, int* col);
// Current size of the console (for the terminal: the window size).
int vio_get_mode(VioMode* mode);
// While kept, the console's size does not follow the window: a local command
// that saved the screen puts it back at the size it was saved at. A change
// meanwhile waits for the first vio_get_mode after the keep ends.
void console_keep_size(bool keep);
// Switches the console to mode's size; 0 when switched, non-zero when refused.
// The logical buffer is reallocated for the new size (contents kept where they
// fit).
int vio_set_mode(const VioMode& mode);
// Scrolls the rectangle up by `lines`, filling with `cell`; coordinates beyond
// the screen are clipped (65535 means "to the end").
void vio_scroll_up(int top, int left, int bottom, int right, int lines, uint16_t cell);
// Writes text with one attribute from (row, col), running on across line ends,
// stopping at the end of the screen.
void vio_wrt_char_str_att(const char* text, size_t length, int row, int col, uint8_t attr);
// Repeats `cell` count times from (row, col), across line ends, stopping at the
// end of the screen; nothing is written from a start outside the screen.
void vio_wrt_n_cell(uint16_t cell, size_t count, int row, int col);
// Writes cells from (row, col), stopping at the end of the screen.
void vio_wrt_cell_str(const uint16_t* cells, size_t byte_length, int row, int col);
// Reads cells from (row, col); byte_length is updated to what was read.
void vio_read_cell_str(uint16_t* cells, size_t* byte_length, int row, int col);
// Reads characters from (row, col); count is updated to what was read.
void vio_read_char_str(char* chars, size_t* count, int row, int col);

// --- extended cells -------------------------------------------------------------
// Beside each cell, while asked for, one 64-bit word (the screen's ExtCell:
// code point, glyph role, mark, style). The calls above that write cells set
// the words of the cells they write to 0, "the 16-bit cell alone"; the _ext
// calls write and read both. Without the plane they are the calls above.
// The plane holds every word XOR a flip (console_ext_flip), so that the word
// most cells have can be held as 0; the _ext calls and vio_get_ext's plane
// take and give the words as held, everything the console draws or reports
// as a word (the renderer, memconsole::ext_cell) sees them as they are.

// Gives the buffer its plane of words (all 0) or takes it away; a change of
// size keeps the words where it keeps the cells. A new back end starts
// without it.
void console_use_ext(bool on);
// The plane, one word per cell of vio_get_buf's buffer; null when off.
uint64_t* vio_get_ext();
// Holds every word from now on as word XOR flip: the words held now change
// with it, so that each still means what it meant. Planes made later start
// with this flip too (their words 0, held as flip).
void console_ext_flip(uint64_t flip);
uint64_t vio_ext_flip();
// Changes whenever a console call may have left a held word other than 0 in
// the plane (the 16-bit calls under a flip, the _ext calls, a new plane);
// vio_ext_slide_up and vio_ext_slide_down leave it alone.
namespace console_detail {
extern uint64_t ext_stamp;
}
inline uint64_t vio_ext_stamp() { return console_detail::ext_stamp; }
// When cells [first, end) are most of the buffer: moves the words of cells
// [first + step, end) step cells back by moving the plane step cells on,
// keeps the other cells' words in place and leaves those of the last step
// cells of the span to the caller to fill; returns the plane's new address
// (vio_get_ext's from now on). Else null, and nothing moved.
uint64_t* vio_ext_slide_up(size_t first, size_t end, size_t step);
// The same for cells [first, end) scrolled down: the words of cells
// [first, end - step) move step cells on by moving the plane step cells
// back, those of the first step cells of the span are left to the caller.
uint64_t* vio_ext_slide_down(size_t first, size_t end, size_t step);
void vio_scroll_up_ext(int top, int left, int bottom, int right, int lines, uint16_t cell, uint64_t ext);
void vio_wrt_n_cell_ext(uint16_t cell, uint64_t ext, size_t count, int row, int col);
// As vio_wrt_n_cell_ext for words that already hold the word it would write:
// only the cells are written.
void vio_wrt_n_cell_keep_ext(uint16_t cell, size_t count, int row, int col);
// ext may be null: the words become 0.
void vio_wrt_cell_str_ext(const uint16_t* cells, const uint64_t* ext, size_t byte_length, int row, int col);
// ext may be null; without a plane it reads as 0.
void vio_read_cell_str_ext(uint16_t* cells, uint64_t* ext, size_t* byte_length, int row, int col);

// Console writer: text the program prints to "standard output" (status
// reports, listings) goes into the buffer at the display cursor, scrolling the
// whole buffer at the bottom like a text console, and is shown.
void console_write(const char* text, size_t length);
void console_print(const std::string& text);

// The terminal's picture is unknown (a program the user ran wrote to it):
// the next show redraws everything.
void console_invalidate();
// When the user's window changed size since the last frame, draws the last
// picture again at once, cut to the new window: the terminal may have
// scrolled or cleared it. It never touches the logical buffer, so any
// thread may call it, also while the display is held; cheap when nothing
// changed.
void console_follow_window();

// --- keyboard (Kbd) -------------------------------------------------------------

// Reads one key. wait_flag 0 waits, 1 returns at once (status 0 when no key).
// Returns 0, or -1 when the keyboard has reached its end (end of input or an
// error on the terminal; the in-memory console when its keys ran out and the
// caller waits): callers treat that as the close command. key->status is 0 then.
// wait_flag 2 waits like 0, and also returns 0 with key->status 0 once
// kbd_wake was called since the last such return (a key waiting comes first).
int kbd_char_in(KeyRecord* key, int wait_flag);
// Ends the wait of a kbd_char_in with wait_flag 2, from any thread.
void kbd_wake();
// Keyboard mode: raw, no echo, Ctrl-C as 0x03.
void kbd_set_status();
// Puts the keyboard back into the user's normal mode (around programs run
// by commands).
void kbd_restore_status();

// --- speaker ---------------------------------------------------------------------
void dos_beep(int frequency, int duration_ms);

// --- in-memory console, for tests --------------------------------------------------
namespace memconsole {
void push_key(uint8_t ch, uint8_t scan = 0, uint16_t shift = 0);
void push_text(const std::string& text);
size_t keys_left();
int beeps();                 // number of dos_beep calls so far
std::vector<std::pair<int, int>> beep_log();   // (frequency, ms) of each beep
int shows();                 // number of vio_show_buf calls so far
std::vector<std::pair<size_t, size_t>> show_log();  // (byte offset, byte length) of each
std::string row_text(int row);            // low bytes of a row, as characters
uint16_t cell(int row, int col);          // one cell; 0 outside the screen
uint64_t ext_cell(int row, int col);      // its extended word; 0 outside or without the plane
std::string console_output();             // everything console_write received
// vio_set_mode refuses larger sizes; until called it takes up to 1000 x 1000.
void refuse_modes_above(int rows, int cols);
void set_size(int rows, int cols);        // "window resize": vio_get_mode reports this
}  // namespace memconsole
