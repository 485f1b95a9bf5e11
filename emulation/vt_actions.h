// Screen effects of the VT100 controls and sequences. They act on the screen
// state and read their parameters from the sequence registers.
#pragma once

void vt_bell();
void vt_backspace();
void vt_tab();
void vt_carriage_return();
void vt_index();
void vt_reverse_index();
void vt_cursor_up();
void vt_cursor_down();
void vt_cursor_forward();
void vt_cursor_back();
void vt_cursor_position();
void vt_erase_display();
void vt_erase_line();
void vt_insert_lines();
void vt_delete_lines();
void vt_set_attributes();
void vt_status_report();
void vt_set_region();
void vt_save_cursor();
void vt_restore_cursor();
// Full reset from the host (ESC c): display set-up again with the title.
void vt_full_reset();
