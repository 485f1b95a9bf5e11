// Editing inside one row: blanks inserted, cells deleted or erased at a
// column. The 16-bit cells and the extended words move together; a wide
// glyph cut in two by the edit loses both halves to blanks.
#pragma once

// n blanks at col: the cells from col on move right, those pushed past the
// line's end are lost.
void screen_insert_cells(int row, int col, int n);
// n cells at col are lost: the cells after them move left, blanks come in at
// the line's end.
void screen_delete_cells(int row, int col, int n);
// n cells from col become blanks, up to the line's end.
void screen_erase_cells(int row, int col, int n);
// Every cell of the screen becomes c in the current attribute and style.
void screen_fill_all(unsigned char c);
