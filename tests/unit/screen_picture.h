// What one receive left behind, for comparing a whole block with the same
// bytes cut into pieces: the cells, the extended words, the cursor, margins,
// attributes and changed span, the parser's registers, what went to the host
// and how many shows the in-memory console recorded.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/vt_parser.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

struct ScreenPicture {
    std::vector<uint16_t> cells;
    std::vector<uint64_t> words;
    std::vector<long long> numbers;
    std::string written;
    size_t shows = 0;
    bool operator==(const ScreenPicture&) const = default;
};

inline ScreenPicture take_screen_picture() {
    ScreenPicture p;
    p.cells.assign(screen.buffer, screen.buffer + screen.buffer_length / 2);
    if (screen.ext != nullptr) p.words.assign(screen.ext, screen.ext + screen.buffer_length / 2);
    p.numbers = {screen.cursor_row, screen.cursor_col, screen.scroll_top, screen.scroll_bottom,
                 screen.current_attribute, screen.current_style, screen.attribute_cell, screen.dirty_start,
                 screen.dirty_end, screen.saved_cursor_row, screen.saved_cursor_col, vt.state, vt.pending,
                 vt.kanji_in, vt.kana_shift, vt.print_hook, vt.param_count, vt.param_seen, vt.marker,
                 vt.inter_count};
    for (int32_t x : vt.params) p.numbers.push_back(x);
    for (int x : vt.inters) p.numbers.push_back(x);
    p.written = scripted::written();
    p.shows = memconsole::show_log().size();
    return p;
}

// The default profile again, without styles or the extended plane, as a test
// that switched to -ansi found it.
inline void restore_default_profile() {
    vt.profile = vt_profile_vt100;
    vt.actions = &vt100_actions;
    vt.print_hook = 0;
    screen.styled = false;
    screen.current_style = 0;
    console_use_ext(false);
}

// A fresh rows x cols screen (with the extended plane when `ext`) on the
// scripted link, the default parser profile, `ops` reset, the parser's
// registers clear and the cursor at the top left.
inline void begin_receive_picture(int rows, int cols, bool ext, const EmulationOps* ops) {
    use_memory_screen(rows, cols, ext);
    scripted::install();
    vt.profile = vt_profile_vt100;
    vt.actions = &vt100_actions;
    vt.print_hook = 0;
    screen.styled = false;
    screen.current_style = 0;
    ops->reset();
    std::fill(std::begin(vt.params), std::end(vt.params), 0);
    std::fill(std::begin(vt.inters), std::end(vt.inters), 0);
    vt.param_count = vt.param_seen = vt.marker = vt.inter_count = 0;
    screen.cursor_row = screen.cursor_col = 0;
}
