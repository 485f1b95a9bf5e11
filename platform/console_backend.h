// Inside the console: the logical buffer shared by both back ends, and the
// table of operations a back end supplies. Only platform/ includes this.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/console.h"

struct ConsoleBackend {
    // Cells [first, end) of the logical buffer changed and should be seen.
    void (*show)(size_t first_cell, size_t end_cell);
    // An explicit show of a byte range was asked for (the memory back end
    // counts these; shows made by direct writes do not come here).
    void (*shown)(size_t byte_offset, size_t byte_length);
    void (*set_cursor)(int row, int col);
    // True once after the window changed size; then rows and cols hold it.
    bool (*window_changed)(int* rows, int* cols);
    // Draws what was shown last again when the window changed size.
    void (*follow_window)();
    // Whether the back end can take a mode of this size.
    bool (*accepts_size)(int rows, int cols);
    // The logical buffer was reallocated to a new size.
    void (*mode_changed)();
    int (*kbd_char_in)(KeyRecord* key, int wait_flag);
    void (*kbd_set_status)();
    void (*kbd_restore_status)();
    void (*beep)(int frequency, int duration_ms);
    // Text handed to console_write (recorded by the memory back end).
    void (*wrote_text)(const char* text, size_t length);
    void (*invalidate)();
    void (*restore)();
};

namespace console_detail {

// Cells filling a fresh buffer: a space in light grey on black.
constexpr uint16_t fresh_cell = 0x0720;
// A mode field holds 16 bits; below 2 x 2 there is no row under the title.
constexpr int max_mode_side = 65535;
constexpr int min_mode_side = 2;

// Installs a back end and gives the logical buffer rows x cols cells. The
// previous back end is restored first.
void install(const ConsoleBackend* backend, int rows, int cols);
const ConsoleBackend* current();

// The wake of kbd_char_in's wait_flag 2: a descriptor that is readable
// while a wake is pending, and the wake taken (true when there was one).
int keyboard_wake_fd();
bool take_keyboard_wake();

// The logical buffer as it is now.
const uint16_t* cells();
const uint64_t* ext_cells();  // null without the plane, the words as held
// Copies the words of cells [first, first + n) as they are (unflipped).
void copy_ext(uint64_t* to, size_t first, size_t n);
int rows();
int cols();
int cursor_row();
int cursor_col();

// Whether a mode of this size can be held at all (16-bit sides, at least
// 2 x 2, a byte length that fits an int).
bool size_is_valid(int rows, int cols);

}  // namespace console_detail
