// Window resizes interleaved with received bytes, on the in-memory console
// made to refuse sizes larger than its window as the user's terminal does.
// Windows from 1x1 to 200 rows by 500 columns, -line/-cols bounds, the size
// message coming and going, screen resets and a command's save and restore
// around a resize. After every step the screen state must lie inside the
// console's buffer and the bound, the link must have been told the host's
// area, and the whole screen rendered for the window must go through the
// strict terminal model: nothing addressed outside the window, and the
// picture what the cells say.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/resize.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/renderer.h"
#include "screen/screen.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/terminal_model.h"
#include "tests/unit/support.h"

using namespace terminal_model;

namespace {

char title[] = " dorvik - fuzz - resize ";

int link_answer = 1;
int told_rows = -1, told_cols = -1;
int told(int rows, int cols) {
    FUZZ_CHECK(rows == screen.rows - 1 && cols == screen.cols, "told %dx%d for a %dx%d screen", rows, cols,
               screen.rows, screen.cols);
    told_rows = rows;
    told_cols = cols;
    return link_answer;
}
LinkOps fuzz_link;

struct Window {
    int rows, cols;
};

Window pick_window(fuzz::Input& in) {
    // Mostly small windows, now and then one up to the largest.
    const bool large = in.byte() % 8 == 0;
    return large ? Window{in.range(1, 200), in.range(1, 500)} : Window{in.range(1, 40), in.range(1, 100)};
}

void set_window(const Window& w) {
    memconsole::refuse_modes_above(w.rows, w.cols);
    memconsole::set_size(w.rows, w.cols);
}

void receive(const std::string& bytes) {
    sjis_emulation.receive(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    screen_flush();
}

// Host text aimed at the edges: cursor addressing and regions with numbers
// around the screen's size, then a little text.
std::string edge_text(fuzz::Input& in) {
    std::string s;
    const int k = in.range(1, 4);
    for (int i = 0; i < k; ++i) {
        const int a = in.range(0, 520), b = in.range(0, 520);
        switch (in.byte() % 4) {
        case 0: s += "\x1b[" + std::to_string(a) + ";" + std::to_string(b) + "H"; break;
        case 1: s += "\x1b[" + std::to_string(a) + ";" + std::to_string(b) + "r"; break;
        case 2: s += "\x1b" "7"; break;
        default: s += "\x1b" "8"; break;
        }
        s += in.bytes(in.range(0, 8));
    }
    return s;
}

void check_state(const DisplayOptions& asked, bool bounded) {
    size_t length = 0;
    const uint16_t* buffer = vio_get_buf(&length);
    FUZZ_CHECK(screen.buffer == buffer, "screen buffer is not the console's");
    FUZZ_CHECK(screen.rows >= 2 && screen.cols >= 2, "screen %dx%d", screen.rows, screen.cols);
    FUZZ_CHECK(static_cast<size_t>(screen.rows) * screen.cols * 2 <= length && screen.buffer_length == (int)length,
               "screen %dx%d over a buffer of %zu bytes", screen.rows, screen.cols, length);
    FUZZ_CHECK(screen.cursor_row >= 0 && screen.cursor_row < screen.rows, "cursor row %d of %d", screen.cursor_row,
               screen.rows);
    FUZZ_CHECK(screen.cursor_col >= 0 && screen.cursor_col <= screen.cols, "cursor col %d of %d", screen.cursor_col,
               screen.cols);
    FUZZ_CHECK(screen.scroll_top >= 0 && screen.scroll_top <= screen.scroll_bottom && screen.scroll_bottom < screen.rows,
               "region %d-%d on %d rows", screen.scroll_top, screen.scroll_bottom, screen.rows);
    FUZZ_CHECK(screen.saved_cursor_row < screen.rows && screen.saved_cursor_col <= screen.cols, "saved cursor %d,%d",
               screen.saved_cursor_row, screen.saved_cursor_col);
    if (bounded) {
        FUZZ_CHECK(asked.rows == 0 || screen.rows <= asked.rows, "%d rows over -line %d", screen.rows, asked.rows);
        FUZZ_CHECK(asked.cols == 0 || screen.cols <= asked.cols, "%d cols over -cols %d", screen.cols, asked.cols);
    }
}

// The whole screen drawn for the window, as the terminal back end draws it.
void render_and_check(RenderState& st, Terminal& term, const Window& w) {
    const int rows = screen.rows, cols = screen.cols;
    std::string out;
    render_rows(st, screen.buffer, rows, cols, 0, rows, w.rows, w.cols, out);
    render_cursor(st, screen.cursor_row, screen.cursor_col, out);
    term.feed(out);
    const int vis_rows = std::min(rows, w.rows), vis_cols = std::min(cols, w.cols);
    for (int r = 0; r < vis_rows; ++r) check_row(term, screen.buffer + static_cast<size_t>(r) * cols, cols, vis_cols, r);
    FUZZ_CHECK(term.row == std::clamp(screen.cursor_row, 0, vis_rows - 1) &&
                   term.col == std::clamp(screen.cursor_col, 0, vis_cols - 1),
               "cursor %d,%d shown at %d,%d", screen.cursor_row, screen.cursor_col, term.row, term.col);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    Window w = pick_window(in);
    w.rows = std::max(w.rows, 2);
    w.cols = std::max(w.cols, 2);
    DisplayOptions asked;
    if (in.byte() & 1) asked.rows = in.range(1, w.rows);
    if (in.byte() & 1) asked.cols = in.range(1, w.cols);
    if (asked.rows == 1) asked.rows = 0;
    if (asked.cols == 1) asked.cols = 0;

    screen_state_reset();
    console_use_memory(w.rows, w.cols);
    memconsole::refuse_modes_above(w.rows, w.cols);
    FUZZ_CHECK(display_setup(asked, title) == 1, "set-up of %dx%d refused", w.rows, w.cols);
    scripted::install();
    fuzz_link = scripted::link;
    const int link_kind = in.byte() % 3;  // 0: no slot, 1: cannot tell, 2: tells
    fuzz_link.window_size = link_kind == 0 ? nullptr : told;
    link_answer = link_kind == 2 ? 1 : 0;
    current_link = &fuzz_link;
    current_emulation = &sjis_emulation;
    emulation_reset();
    resize_watch(asked);
    told_rows = told_cols = -1;

    ResizeClock::time_point now{};
    RenderState st;
    Terminal term(w.rows, w.cols, false);
    for (int op = 0; op < 24 && !in.empty(); ++op) {
        bool bounded = true;
        switch (in.byte() % 7) {
        case 0:  // received bytes: the display thread's turn, then the batch
            resize_step(true, now);
            receive(in.bytes(in.range(1, 48)));
            bounded = false;  // a full reset among them lays out at the console's size
            break;
        case 1:
            resize_step(true, now);
            receive(edge_text(in));
            bounded = false;
            break;
        case 2:
        case 3: {  // the window changes size; the terminal's picture is unknown
            w = pick_window(in);
            set_window(w);
            render_invalidate(st);
            term = Terminal(w.rows, w.cols, false);
            const int rows = screen.rows, cols = screen.cols;
            told_rows = told_cols = -1;
            resize_step(false, now);
            const bool changed = rows != screen.rows || cols != screen.cols;
            if (changed && link_kind == 2)
                FUZZ_CHECK(told_rows == screen.rows - 1 && told_cols == screen.cols, "new size not told");
            if (changed && link_kind != 2)
                FUZZ_CHECK(resize_message_shown(), "new size %dx%d neither told nor shown", screen.rows, screen.cols);
            break;
        }
        case 4:  // time passes
            now += std::chrono::milliseconds(in.range(0, 255) * 16);
            resize_step(false, now);
            break;
        case 5:  // the user resets the terminal
            display_setup(DisplayOptions{}, "reset terminal");
            bounded = false;
            break;
        case 6: {  // a command saves the screen, the window changes, it restores
            if (screen_save() != 1) break;
            w = pick_window(in);
            set_window(w);
            render_invalidate(st);
            term = Terminal(w.rows, w.cols, false);
            screen_restore();
            resize_step(false, now);
            break;
        }
        }
        check_state(asked, bounded);
        render_and_check(st, term, w);
    }
    return 0;
}
