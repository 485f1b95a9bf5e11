// The -ansi profile over the four line codes, through the parser and its
// actions into the cells and their extended words. Input: a line code, a
// screen size and a split seed, then host bytes. The bytes are fed once whole
// and once cut into random pieces; after every piece the cursor, the region
// and the changed span must lie inside the screen, the parser's registers
// inside their bounds, no cell may hold a control character, the only bytes
// sent back are the status and attribute answers, and both feeds must end
// with the same screen, modes and character sets.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/ansi_actions.h"
#include "emulation/emulation.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/screen_checks.h"
#include "tests/unit/support.h"

namespace {

const EmulationOps* const variants[] = {&sjis_emulation, &euc_emulation, &jis7_emulation, &jis8_emulation};

struct Snapshot {
    std::vector<uint16_t> cells;
    std::vector<ExtCell> words;
    int cursor_row, cursor_col, top, bottom;
    uint16_t style;
    int saved_row, saved_col;
    int state, pending, kanji, kana, hook;
    int autowrap, origin, insert, newline, cursor_keys, keypad, g0, g1, shift;
    std::vector<uint8_t> tabs;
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
    s.style = screen.current_style;
    s.saved_row = screen.saved_cursor_row;
    s.saved_col = screen.saved_cursor_col;
    s.state = vt.state == vt_print_hooked ? vt_ground : vt.state;
    s.pending = vt.pending;
    s.kanji = vt.kanji_in;
    s.kana = vt.kana_shift;
    s.hook = vt.print_hook;
    s.autowrap = ansi.autowrap;
    s.origin = ansi.origin;
    s.insert = ansi.insert;
    s.newline = ansi.newline;
    s.cursor_keys = ansi.cursor_keys.load();
    s.keypad = ansi.keypad.load();
    s.g0 = ansi.charset[0];
    s.g1 = ansi.charset[1];
    s.shift = ansi.shift;
    s.tabs.assign(std::begin(ansi.tab_stop), std::end(ansi.tab_stop));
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
    current_emulation = emulation_with_ansi(e);
    current_emulation->reset();
    screen.saved_cursor_row = screen.saved_cursor_col = 0;
}

void check_screen(int rows, int cols) {
    fuzz::check_screen_geometry(rows, cols);
    FUZZ_CHECK(ansi.held_bottom == -1, "region bottom still held (%d)", ansi.held_bottom);
    FUZZ_CHECK(vt.state >= 0 && vt.state <= vt_print_hooked, "parser state %d", vt.state);
    FUZZ_CHECK(vt.pending >= 0 && vt.pending <= 0xFF, "waiting byte %d", vt.pending);
    FUZZ_CHECK(vt.param_count >= 0 && vt.param_count <= vt_ansi_params, "parameter count %d", vt.param_count);
    FUZZ_CHECK(vt.inter_count >= 0 && vt.inter_count <= vt_max_inters, "intermediate count %d", vt.inter_count);
    FUZZ_CHECK(ansi.charset[0] >= charset_ascii && ansi.charset[0] <= charset_uk && ansi.charset[1] >= charset_ascii &&
                   ansi.charset[1] <= charset_uk && (ansi.shift == 0 || ansi.shift == 1),
               "character sets %d %d shift %d", ansi.charset[0], ansi.charset[1], ansi.shift);
    // A control from the host never becomes a cell's character.
    for (int i = 0; i < rows * cols; ++i) {
        const uint32_t cp = ext::code_of(screen.ext[i]);
        FUZZ_CHECK(cp == 0 || (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)), "cell %d holds U+%04X", i,
                   cp);
    }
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

    start(e, rows, cols);
    current_emulation->receive(bytes, n);
    screen_flush();
    check_screen(rows, cols);
    fuzz::check_answers(scripted::written(), rows, cols, true);
    const Snapshot whole = snapshot();

    start(e, rows, cols);
    int done = 0;
    while (done < n) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        int piece = (seed & 0x300) == 0 ? static_cast<int>(seed % 512) + 1 : static_cast<int>(seed % 4) + 1;
        if (piece > n - done) piece = n - done;
        current_emulation->receive(bytes + done, piece);
        done += piece;
        check_screen(rows, cols);
        if (seed & 0x1000) screen_flush();
    }
    screen_flush();
    fuzz::check_answers(scripted::written(), rows, cols, true);
    const Snapshot split = snapshot();
    FUZZ_CHECK(whole == split, "%s: cut into pieces the same bytes give another screen (cursor %d,%d vs %d,%d)",
               current_emulation->name, whole.cursor_row, whole.cursor_col, split.cursor_row, split.cursor_col);
    return 0;
}
