// The four receive routines through the parser into the screen buffer.
// Input: a line code, a screen size and a split seed, then host bytes. The
// bytes are fed once whole and once cut into random pieces; after every piece
// the cursor, the region and the changed span must lie inside the screen,
// the only bytes sent back are status answers, and both feeds must end with
// the same screen (a receive routine keeps nothing between calls).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/vt_parser.h"
#include "screen/screen.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/screen_checks.h"
#include "tests/unit/support.h"

namespace {

const EmulationOps* const variants[] = {&sjis_emulation, &euc_emulation, &jis7_emulation, &jis8_emulation};

struct Snapshot {
    std::vector<uint16_t> cells;
    int cursor_row, cursor_col, top, bottom;
    uint8_t attribute;
    int saved_row, saved_col;
    uint8_t saved_attribute;
    int state, pending, kanji, kana;
    std::string written;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    Snapshot s;
    s.cells.assign(screen.buffer, screen.buffer + screen.rows * screen.cols);
    s.cursor_row = screen.cursor_row;
    s.cursor_col = screen.cursor_col;
    s.top = screen.scroll_top;
    s.bottom = screen.scroll_bottom;
    s.attribute = screen.current_attribute;
    s.saved_row = screen.saved_cursor_row;
    s.saved_col = screen.saved_cursor_col;
    s.saved_attribute = screen.saved_attribute;
    s.state = vt.state;
    s.pending = vt.pending;
    s.kanji = vt.kanji_in;
    s.kana = vt.kana_shift;
    s.written = scripted::written();
    return s;
}

void start(int rows, int cols) {
    use_memory_screen(rows, cols);
    scripted::install();
    emulation_reset();
    screen.saved_cursor_row = screen.saved_cursor_col = 0;
    screen.saved_attribute = 0;
}

void check_screen(int rows, int cols) {
    fuzz::check_screen_geometry(rows, cols);
    FUZZ_CHECK(screen.buffer_length >= rows * cols * 2, "buffer of %d bytes", screen.buffer_length);
    FUZZ_CHECK(vt.state >= 0 && vt.state <= vt_third_set_byte, "parser state %d", vt.state);
    FUZZ_CHECK(vt.kanji_in >= kanji_none && vt.kanji_in <= kanji_not_shown, "kanji set %d", vt.kanji_in);
    FUZZ_CHECK(vt.pending >= 0 && vt.pending <= 0xFF, "waiting byte %d", vt.pending);
    FUZZ_CHECK(vt.param_count >= 0 && vt.param_count <= vt_max_params, "parameter count %d", vt.param_count);
    FUZZ_CHECK(vt.inter_count >= 0 && vt.inter_count <= vt_max_inters, "intermediate count %d", vt.inter_count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t head = in.byte();
    const EmulationOps* e = variants[head & 3];
    const bool small = (head & 4) != 0;
    const int rows = small ? in.range(2, 6) : in.range(2, 40);
    const int cols = small ? in.range(2, 8) : in.range(2, 140);
    uint32_t seed = in.byte() | 1u;
    const std::string host = in.rest();
    const auto* bytes = reinterpret_cast<const unsigned char*>(host.data());
    const int n = static_cast<int>(host.size());
    current_emulation = e;

    start(rows, cols);
    e->receive(bytes, n);
    screen_flush();
    check_screen(rows, cols);
    fuzz::check_answers(scripted::written(), rows, cols, false);
    const Snapshot whole = snapshot();

    start(rows, cols);
    int done = 0;
    while (done < n) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // Mostly short pieces, single bytes included, now and then a long one.
        int piece = (seed & 0x300) == 0 ? static_cast<int>(seed % 512) + 1 : static_cast<int>(seed % 4) + 1;
        if (piece > n - done) piece = n - done;
        e->receive(bytes + done, piece);
        done += piece;
        check_screen(rows, cols);
        if (seed & 0x1000) screen_flush();
    }
    screen_flush();
    fuzz::check_answers(scripted::written(), rows, cols, false);
    const Snapshot split = snapshot();
    FUZZ_CHECK(whole == split, "%s: cut into pieces the same bytes give another screen (cursor %d,%d vs %d,%d)",
               e->name, whole.cursor_row, whole.cursor_col, split.cursor_row, split.cursor_col);
    return 0;
}
