// Invariants every receive-side fuzz target checks: the screen's geometry
// after any input, and the answers the emulation sent to the host.
#pragma once
#include <string>

#include "screen/screen.h"
#include "tests/fuzz/harness.h"

namespace fuzz {

// Reads a decimal number at s[i], advancing i; -1 when there is none.
inline long number_at(const std::string& s, size_t& i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000) v = v * 10 + (s[i++] - '0');
    return v;
}

// Only "ESC [ 0 n", "ESC [ row ; col R" with a position on the screen and,
// where the profile answers device attributes, "ESC [ ? 1 ; 2 c" may go back
// to the host.
inline void check_answers(const std::string& w, int rows, int cols, bool device_attributes) {
    size_t i = 0;
    while (i < w.size()) {
        FUZZ_CHECK(w.compare(i, 2, "\x1b[") == 0, "answer does not start with CSI at %zu", i);
        i += 2;
        if (w.compare(i, 2, "0n") == 0) {
            i += 2;
            continue;
        }
        if (device_attributes && w.compare(i, 5, "?1;2c") == 0) {
            i += 5;
            continue;
        }
        long r = number_at(w, i);
        FUZZ_CHECK(r >= 1 && r <= rows, "reported row %ld on %d rows", r, rows);
        FUZZ_CHECK(i < w.size() && w[i] == ';', "no ';' in a position report");
        ++i;
        long c = number_at(w, i);
        FUZZ_CHECK(c >= 1 && c <= cols, "reported column %ld on %d columns", c, cols);
        FUZZ_CHECK(i < w.size() && w[i] == 'R', "position report not ended by R");
        ++i;
    }
}

// The size stays, cursor and region on the screen, the changed span inside it.
inline void check_screen_geometry(int rows, int cols) {
    FUZZ_CHECK(screen.rows == rows && screen.cols == cols, "screen size changed to %dx%d", screen.rows,
               screen.cols);
    FUZZ_CHECK(screen.cursor_row >= 0 && screen.cursor_row < rows, "cursor row %d", screen.cursor_row);
    FUZZ_CHECK(screen.cursor_col >= 0 && screen.cursor_col <= cols, "cursor column %d", screen.cursor_col);
    FUZZ_CHECK(screen.scroll_top >= 0 && screen.scroll_top <= screen.scroll_bottom && screen.scroll_bottom < rows,
               "region %d-%d on %d rows", screen.scroll_top, screen.scroll_bottom, rows);
    if (screen.dirty_start < screen.dirty_end)
        FUZZ_CHECK(screen.dirty_start >= 0 && screen.dirty_end <= rows * cols, "changed span %d-%d",
                   screen.dirty_start, screen.dirty_end);
}

}  // namespace fuzz
