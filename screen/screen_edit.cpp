// Row edits for the insert, delete and erase controls: memmove within the
// row's 16-bit cells and, when kept, its extended words.
#include "screen/screen_edit.h"

#include <algorithm>
#include <cstring>

#include "screen/screen.h"

namespace {

// Row r and the columns [col, cols) exist in the buffer; n is cut to them.
bool clip(int row, int col, int& n) {
    // A call that fails one of these tests edits nothing. A negative n counts as nothing to do,
    // and a row or column out of range is not pulled back inside.
    if (row < 0 || row >= screen.rows || col < 0 || col >= screen.cols || n <= 0) return false;
    // The length is compared as bytes, two to a cell: with 80 columns, row 24 needs 25 * 80 = 2000
    // cells, so a length of at least 4000.
    if (static_cast<long long>(row + 1) * screen.cols > screen.buffer_length / 2) return false;
    // Keeps cols - col - n from going below zero, which would become a huge size_t count in the
    // memmoves. With 80 columns, col 75 and n 10 give 5.
    n = std::min(n, screen.cols - col);
    return true;
}

size_t index_of(int row, int col) { return static_cast<size_t>(row) * screen.cols + col; }

// end is one past the last changed cell. The span only grows here, so earlier changes stay marked.
void widen(size_t start, size_t end) {
    screen.dirty_start = std::min(screen.dirty_start, static_cast<int>(start));
    screen.dirty_end = std::max(screen.dirty_end, static_cast<int>(end));
}

void blank(size_t i, size_t count) {
    std::fill(screen.buffer + i, screen.buffer + i + count, screen.blank_cell);
    if (screen.ext != nullptr) std::fill(screen.ext + i, screen.ext + i + count, screen_ext_blank());
}

// A wide glyph whose halves lie on both sides of the border before column
// col of the row becomes two blanks.
void split_at(int row, int col) {
    // The row's two edges have no pair across them; at column 0, i - 1 would be a cell of the row
    // above.
    if (screen.ext == nullptr || col <= 0 || col >= screen.cols) return;
    const size_t i = index_of(row, col);
    if ((screen.ext[i] & ext::role_mask) == ext::role_wide_right &&
        (screen.ext[i - 1] & ext::role_mask) == ext::role_wide_left) {
        blank(i - 1, 2);
        // One half lies outside the range the caller edits, so the caller's own widen may not
        // cover it.
        widen(i - 1, i + 1);
    }
}

}  // namespace

void screen_insert_cells(int row, int col, int n) {
    if (!clip(row, col, n)) return;
    split_at(row, col);
    // Cells from cols - n on fall off the end. With 80 columns and n 3, a glyph on columns 76 and
    // 77 would leave its left half alone at column 79, so it has to be split before the move.
    split_at(row, screen.cols - n);
    const size_t i = index_of(row, col), moved = static_cast<size_t>(screen.cols - col - n);
    std::memmove(screen.buffer + i + n, screen.buffer + i, moved * sizeof screen.buffer[0]);
    if (screen.ext != nullptr) std::memmove(screen.ext + i + n, screen.ext + i, moved * sizeof screen.ext[0]);
    blank(i, static_cast<size_t>(n));
    widen(i, index_of(row, 0) + screen.cols);
}

void screen_delete_cells(int row, int col, int n) {
    if (!clip(row, col, n)) return;
    split_at(row, col);
    split_at(row, col + n);
    // With 80 columns, col 10 and n 3, the 67 cells from column 13 on move to 10 to 76, and
    // columns 77 to 79 become blanks.
    const size_t i = index_of(row, col), moved = static_cast<size_t>(screen.cols - col - n);
    std::memmove(screen.buffer + i, screen.buffer + i + n, moved * sizeof screen.buffer[0]);
    if (screen.ext != nullptr) std::memmove(screen.ext + i, screen.ext + i + n, moved * sizeof screen.ext[0]);
    blank(i + moved, static_cast<size_t>(n));
    widen(i, index_of(row, 0) + screen.cols);
}

void screen_erase_cells(int row, int col, int n) {
    if (!clip(row, col, n)) return;
    split_at(row, col);
    split_at(row, col + n);
    const size_t i = index_of(row, col);
    blank(i, static_cast<size_t>(n));
    // Nothing to the right moves, so the mark stops at the erased cells, not at the row's end as
    // in insert and delete.
    widen(i, i + n);
}

void screen_fill_all(unsigned char c) {
    const long long total = std::min<long long>(static_cast<long long>(screen.rows) * screen.cols,
                                                screen.buffer_length / 2);
    if (total <= 0) return;
    std::fill(screen.buffer, screen.buffer + total, static_cast<uint16_t>(screen.attribute_cell | c));
    if (screen.ext != nullptr) std::fill(screen.ext, screen.ext + total, screen_ext_style());
    widen(0, static_cast<size_t>(total));
}
