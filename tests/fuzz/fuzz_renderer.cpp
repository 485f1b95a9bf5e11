// The renderer on random cells and attributes. Its output goes through a
// strict model of the user's terminal that takes only what the renderer is
// meant to emit: CUP, CUF, SGR (reset, or one foreground and one
// background), ED 2, ECH, the scroll region with index and reverse index,
// and printable UTF-8 that fits on the line without relying on auto-wrap. After every render the model's picture must be what
// the cells say, colours included, and the cursor where it was placed.
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/renderer.h"
#include "platform/sjis.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/terminal_model.h"

using namespace terminal_model;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int rows = in.range(1, 12);
    const int cols = in.range(1, 40);
    int win_rows = in.range(1, 14), win_cols = in.range(1, 44);
    const bool wide = in.byte() & 1;
    std::vector<uint16_t> cells(rows * cols, 0x0720);
    std::vector<uint16_t> drawn = cells;  // cells as of each row's last render
    RenderState st;
    Terminal term(win_rows, win_cols, wide);
    std::string out;

    for (int op = 0; op < 64 && !in.empty(); ++op) {
        switch (in.byte() % 9) {
        case 0: {  // a few cells
            const int k = in.range(1, 8);
            for (int i = 0; i < k; ++i) {
                const int at = (in.byte() << 8 | in.byte()) % (rows * cols);
                cells[at] = static_cast<uint16_t>(in.byte() << 8 | in.byte());
            }
            break;
        }
        case 1: {  // a run of characters in one attribute
            const int at = in.byte() % (rows * cols);
            const int k = in.range(1, 32);
            const uint8_t attr = in.byte();
            for (int i = 0; i < k && at + i < rows * cols; ++i) cells[at + i] = static_cast<uint16_t>(attr << 8 | in.byte());
            break;
        }
        case 2: case 3: {  // render some rows, or all
            const int vis_rows = std::min(rows, win_rows), vis_cols = std::min(cols, win_cols);
            int first = 0, end = vis_rows;
            if (op & 1) {
                first = in.range(-1, rows);
                end = in.range(-1, rows + 1);
            }
            const bool whole = !st.valid || st.rows != vis_rows || st.cols != vis_cols;
            out.clear();
            render_rows(st, cells.data(), rows, cols, first, end, win_rows, win_cols, out);
            term.feed(out);
            static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
            if (trace && (out.find("\x1b" "D") != std::string::npos || out.find("\x1b" "M") != std::string::npos))
                std::fprintf(stderr, "scrolled by the terminal: %zu bytes of output\n", out.size());
            if (whole) first = 0, end = vis_rows;
            for (int r = std::max(first, 0); r < std::min(end, vis_rows); ++r)
                std::memcpy(&drawn[r * cols], &cells[r * cols], cols * sizeof(uint16_t));
            for (int r = 0; r < vis_rows; ++r) check_row(term, &drawn[r * cols], cols, vis_cols, r);
            break;
        }
        case 4: {  // the cursor
            const int r = in.range(-2, rows + 2), c = in.range(-2, cols + 2);
            out.clear();
            render_cursor(st, r, c, out);
            term.feed(out);
            if (st.valid) {
                FUZZ_CHECK(term.row == std::clamp(r, 0, st.rows - 1) && term.col == std::clamp(c, 0, st.cols - 1),
                           "cursor asked at %d,%d is at %d,%d", r, c, term.row, term.col);
            }
            break;
        }
        case 5:
            render_invalidate(st);
            break;
        case 6:
            render_forget_attribute(st);
            term.foreign_colours();
            break;
        case 8: {  // rows of the cells move, as when the screen scrolls
            const int a = in.range(0, rows - 1), b = in.range(0, rows - 1);
            const int top = std::min(a, b), bottom = std::max(a, b);
            const int k = in.range(1, 3);
            const bool up = in.byte() & 1;
            for (int n = 0; n < k && top < bottom; ++n) {
                if (up) std::memmove(&cells[top * cols], &cells[(top + 1) * cols], (bottom - top) * cols * sizeof(uint16_t));
                else std::memmove(&cells[(top + 1) * cols], &cells[top * cols], (bottom - top) * cols * sizeof(uint16_t));
                const int fresh = up ? bottom : top;
                for (int c = 0; c < cols; ++c) cells[fresh * cols + c] = static_cast<uint16_t>(0x0720 + (n << 12));
            }
            break;
        }
        case 7:  // the window changes size: a new terminal picture
            win_rows = in.range(1, 14);
            win_cols = in.range(1, 44);
            term = Terminal(win_rows, win_cols, wide);
            render_invalidate(st);
            break;
        }
    }
    return 0;
}
