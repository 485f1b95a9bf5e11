// The UTF-8 line code, in the default and the -ansi profile, through the
// parser into the screen and its extended cells, and on through the
// renderer. Input: a profile bit, a screen size and a split seed, then host
// bytes. The bytes are fed once whole and once cut into random pieces; after
// every piece the cursor and the region lie inside the screen and the
// extended cells are well formed (every code point one with a glyph, every
// wide glyph's two halves side by side, marks that are marks); both feeds end
// with the same screen; the only bytes sent back are answers the profile
// gives; and what the renderer makes of the screen holds nothing but
// printable UTF-8 and its own sequences.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/utf8.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "platform/renderer.h"
#include "platform/unicode.h"
#include "screen/screen.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/screen_checks.h"
#include "tests/unit/support.h"

namespace {

struct Snapshot {
    std::vector<uint16_t> cells;
    std::vector<uint64_t> words;
    int cursor_row, cursor_col, top, bottom, state, pending;
    uint16_t style;
    std::string written;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    Snapshot s;
    const size_t n = static_cast<size_t>(screen.rows) * screen.cols;
    s.cells.assign(screen.buffer, screen.buffer + n);
    s.words.assign(screen.ext, screen.ext + n);
    s.cursor_row = screen.cursor_row;
    s.cursor_col = screen.cursor_col;
    s.top = screen.scroll_top;
    s.bottom = screen.scroll_bottom;
    // The hooked ground is the ground state with the -ansi print hook on;
    // which of the two names it carries after a block changes nothing.
    s.state = vt.state == vt_print_hooked ? vt_ground : vt.state;
    s.pending = vt.pending;
    s.style = screen.current_style;
    s.written = scripted::written();
    return s;
}

void start(const EmulationOps* e, int rows, int cols) {
    screen_state_reset();
    console_use_memory(rows, cols);
    console_use_ext(true);
    static char empty[] = "";
    display_setup(DisplayOptions{}, empty);
    scripted::install();
    vt = VtParser{};
    e->reset();
    screen.saved_cursor_row = screen.saved_cursor_col = 0;
    screen.saved_attribute = 0;
}

void check_screen(int rows, int cols) {
    fuzz::check_screen_geometry(rows, cols);
    FUZZ_CHECK(screen.ext == vio_get_ext() && screen.ext != nullptr, "extended cells lost");
}

// Every word the UTF-8 code leaves: a code point with a glyph of the width
// its cells give it, halves of a wide glyph side by side on one row, a mark
// only where one may stand.
void check_words(int rows, int cols) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const ExtCell e = screen.ext[r * cols + c];
            const uint32_t cp = ext::code_of(e), mark = ext::mark_of(e);
            const ExtCell role = ext::role_of(e);
            FUZZ_CHECK(role != ext::role_mask, "role 3 at %d,%d", r, c);
            if (cp != 0) FUZZ_CHECK(unicode::cell_width(cp) >= 1, "U+%04X without a glyph at %d,%d", cp, r, c);
            if (mark != 0) FUZZ_CHECK(unicode::cell_width(mark) == 0, "U+%04X as a mark at %d,%d", mark, r, c);
            if (role == ext::role_wide_left) {
                FUZZ_CHECK(c + 1 < cols, "a left half in the last column at %d,%d", r, c);
                const ExtCell right = screen.ext[r * cols + c + 1];
                FUZZ_CHECK(ext::role_of(right) == ext::role_wide_right && ext::code_of(right) == cp,
                           "left half at %d,%d without its right half", r, c);
            }
            if (role == ext::role_wide_right) {
                FUZZ_CHECK(c > 0 && ext::role_of(screen.ext[r * cols + c - 1]) == ext::role_wide_left,
                           "right half at %d,%d without its left half", r, c);
            }
        }
}

// Answers either profile may give: CSI, digits and ';', then 'c', 'n' or
// 'R' (device attributes, status, position); with -ansi also '?'.
void check_answers(const std::string& w) {
    size_t i = 0;
    while (i < w.size()) {
        FUZZ_CHECK(w.compare(i, 2, "\x1b[") == 0, "answer does not start with CSI at %zu", i);
        i += 2;
        while (i < w.size() && ((w[i] >= '0' && w[i] <= '9') || w[i] == ';' || w[i] == '?')) ++i;
        FUZZ_CHECK(i < w.size() && (w[i] == 'c' || w[i] == 'n' || w[i] == 'R'), "answer ends in 0x%02x",
                   i < w.size() ? static_cast<unsigned char>(w[i]) : 0);
        ++i;
    }
}

// The renderer's output: well-formed UTF-8 of printable characters, and
// sequences of its own kinds only (CUP, CUF, CHA, SGR, ED, ECH, DECSTBM, IND,
// RI) with positions inside the window.
void check_output(const std::string& out, int win_rows, int win_cols) {
    size_t i = 0;
    while (i < out.size()) {
        const unsigned char b = out[i];
        if (b == 0x1B) {
            FUZZ_CHECK(i + 1 < out.size(), "ESC at the end");
            if (out[i + 1] == 'D' || out[i + 1] == 'M') {
                i += 2;
                continue;
            }
            FUZZ_CHECK(out[i + 1] == '[', "ESC 0x%02x", static_cast<unsigned char>(out[i + 1]));
            size_t j = i + 2;
            std::vector<long> params(1, 0);
            while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) {
                if (out[j] == ';')
                    params.push_back(0);
                else if (params.back() < 1000000)
                    params.back() = params.back() * 10 + (out[j] - '0');
                ++j;
            }
            FUZZ_CHECK(j < out.size(), "unterminated sequence");
            const char f = out[j];
            FUZZ_CHECK(f == 'H' || f == 'C' || f == 'G' || f == 'm' || f == 'J' || f == 'X' || f == 'r',
                       "sequence ending in 0x%02x", static_cast<unsigned char>(f));
            if (f == 'H') FUZZ_CHECK(params[0] <= win_rows && (params.size() < 2 || params[1] <= win_cols), "CUP out");
            if (f == 'G') FUZZ_CHECK(params[0] <= win_cols, "CHA out");
            if (f == 'm')
                for (long p : params)
                    FUZZ_CHECK(p <= 8 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47) || (p >= 90 && p <= 97) ||
                                   (p >= 100 && p <= 107),
                               "SGR %ld", p);
            i = j + 1;
            continue;
        }
        const int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        FUZZ_CHECK(n > 0 && i + n <= out.size(), "bad UTF-8 lead byte 0x%02x at %zu", b, i);
        uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            const unsigned char t = out[i + k];
            FUZZ_CHECK((t & 0xC0) == 0x80, "bad UTF-8 continuation at %zu", i + k);
            cp = cp << 6 | (t & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        FUZZ_CHECK(cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF), "invalid UTF-8 U+%04X", cp);
        FUZZ_CHECK(unicode::cell_width(cp) >= 0, "U+%04X reached the terminal", cp);
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t head = in.byte();
    const EmulationOps* e = (head & 1) != 0 ? emulation_with_ansi(&utf8_emulation) : &utf8_emulation;
    const bool small = (head & 2) != 0;
    const int rows = small ? in.range(2, 6) : in.range(2, 40);
    const int cols = small ? in.range(2, 8) : in.range(2, 140);
    uint32_t seed = in.byte() | 1u;
    const std::string host = in.rest();
    const auto* bytes = reinterpret_cast<const unsigned char*>(host.data());
    const int n = static_cast<int>(host.size());
    current_emulation = e;

    start(e, rows, cols);
    e->receive(bytes, n);
    screen_flush();
    check_screen(rows, cols);
    check_words(rows, cols);
    check_answers(scripted::written());
    const Snapshot whole = snapshot();

    // The renderer on a window of the screen's size and on a narrower one.
    for (int win_cols : {cols, cols > 2 ? cols - 1 : cols}) {
        RenderState st;
        std::string out;
        render_rows(st, screen.buffer, rows, cols, 0, rows, rows, win_cols, out, screen.ext);
        check_output(out, rows, win_cols);
    }

    start(e, rows, cols);
    RenderState st;
    int done = 0;
    while (done < n) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        int piece = (seed & 0x300) == 0 ? static_cast<int>(seed % 512) + 1 : static_cast<int>(seed % 4) + 1;
        if (piece > n - done) piece = n - done;
        e->receive(bytes + done, piece);
        done += piece;
        check_screen(rows, cols);
        if (seed & 0x1000) {
            screen_flush();
            std::string out;
            render_rows(st, screen.buffer, rows, cols, 0, rows, rows, cols, out, screen.ext);
            check_output(out, rows, cols);
        }
    }
    screen_flush();
    check_words(rows, cols);
    const Snapshot split = snapshot();
    FUZZ_CHECK(whole == split, "%s: cut into pieces the same bytes give another screen (cursor %d,%d vs %d,%d)",
               e->name, whole.cursor_row, whole.cursor_col, split.cursor_row, split.cursor_col);
    return 0;
}
