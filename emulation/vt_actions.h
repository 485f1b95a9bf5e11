// Screen effects of the VT100 controls and sequences. Each action acts on the
// screen state with the parameters the parser hands it, 0 standing for one
// the host left out; none reads the parser's registers. The parser calls them
// through a table, so another set of effects is another table.
#pragma once
#include <cstdint>

struct VtActions {
    void (*bell)();
    void (*backspace)();
    void (*tab)();
    void (*carriage_return)();
    void (*index)();
    void (*reverse_index)();
    void (*cursor_up)(int n);
    void (*cursor_down)(int n);
    void (*cursor_forward)(int n);
    void (*cursor_back)(int n);
    void (*cursor_position)(int row, int col);
    void (*erase_display)(int mode);
    void (*erase_line)(int mode);
    void (*insert_lines)(int n);
    void (*delete_lines)(int n);
    void (*set_attributes)(const int32_t* p, int n);
    void (*status_report)(int request);
    void (*set_region)(int top, int bottom);
    void (*save_cursor)();
    void (*restore_cursor)();
    void (*full_reset)();
};

// The functions below.
extern const VtActions vt100_actions;

void vt_bell();
void vt_backspace();
void vt_tab();
void vt_carriage_return();
void vt_index();
void vt_reverse_index();
// n rows or columns; 0 moves one.
void vt_cursor_up(int n);
void vt_cursor_down(int n);
void vt_cursor_forward(int n);
void vt_cursor_back(int n);
// 1-based, each at least 1 and at most the screen's size.
void vt_cursor_position(int row, int col);
// mode 0 from the cursor on, 1 up to the cursor, others all.
void vt_erase_display(int mode);
void vt_erase_line(int mode);
void vt_insert_lines(int n);
void vt_delete_lines(int n);
// p[0..n-1] in turn; n of 0 is normal text.
void vt_set_attributes(const int32_t* p, int n);
// 5: the terminal's status, 6: the cursor position; others send nothing.
void vt_status_report(int request);
// 1-based rows in either order; a bottom of 0 is the last row.
void vt_set_region(int top, int bottom);
void vt_save_cursor();
void vt_restore_cursor();
// Full reset from the host (ESC c): display set-up again with the title.
void vt_full_reset();
