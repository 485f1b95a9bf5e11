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
    // n line feeds at once, as n calls of the LF action (index here,
    // line_feed in -ansi); null where the parser is to make those calls.
    void (*line_feeds)(int n) = nullptr;
    // Slots only the -ansi profile's parser calls; null in the VT100 table,
    // whose parser never reaches them.
    void (*line_feed)() = nullptr;                        // LF, VT, FF
    void (*next_line)() = nullptr;                        // NEL
    void (*set_tab)() = nullptr;                          // HTS
    void (*clear_tabs)(int mode) = nullptr;               // TBC
    void (*insert_chars)(int n) = nullptr;                // ICH
    void (*delete_chars)(int n) = nullptr;                // DCH
    void (*erase_chars)(int n) = nullptr;                 // ECH
    void (*cursor_column)(int col) = nullptr;             // CHA, HPA; 1-based
    void (*cursor_line)(int row) = nullptr;               // VPA; 1-based
    void (*cursor_next_line)(int n) = nullptr;            // CNL
    void (*cursor_previous_line)(int n) = nullptr;        // CPL
    void (*tab_forward)(int n) = nullptr;                 // CHT
    void (*tab_back)(int n) = nullptr;                    // CBT
    void (*scroll_up)(int n) = nullptr;                   // SU
    void (*scroll_down)(int n) = nullptr;                 // SD
    void (*repeat_char)(int n) = nullptr;                 // REP
    void (*device_attributes)(int request) = nullptr;     // DA, DECID
    // SM/RM (marker 0) and DECSET/DECRST (marker '?'): each parameter in turn.
    void (*set_modes)(int marker, const int32_t* p, int n, int on) = nullptr;
    void (*keypad_mode)(int application) = nullptr;       // DECKPAM 1, DECKPNM 0
    void (*designate_charset)(int intermediate, int final_byte) = nullptr;  // ESC ( F, ESC ) F
    void (*shift_charset)(int g) = nullptr;               // SO 1, SI 0
    void (*screen_alignment)() = nullptr;                 // DECALN
    void (*soft_reset)() = nullptr;                       // DECSTR
    // While VtParser::print_hook is set: a printable ASCII byte to show, and
    // what comes before and after a byte the line code shows itself.
    void (*print)(int b) = nullptr;
    void (*before_code_char)() = nullptr;
    void (*after_print)() = nullptr;
};

// The functions below.
extern const VtActions vt100_actions;

void vt_bell();
void vt_backspace();
void vt_tab();
void vt_carriage_return();
void vt_index();
// n calls of vt_index, the region scrolled once by as many rows.
void vt_line_feeds(int n);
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
