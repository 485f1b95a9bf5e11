#include "platform/renderer.h"

#include <algorithm>
#include <cstring>

#include "platform/ext_cell.h"
#include "platform/sjis.h"
#include "platform/unicode.h"

namespace {

constexpr uint32_t unknown_column = 0xFFFFFFFFu;
// How a column is drawn, kept in the shadow next to its cell: a change of
// pairing redraws a column even when its own cell stayed the same.
enum Role : uint32_t { single = 0, pair_left = 1, pair_right = 2, clipped_pair = 3 };
// Drawn for a cell that has no glyph of its own, in the same width.
constexpr char narrow_substitute = '?';
constexpr uint32_t wide_substitute = 0x3013;  // GETA MARK, the customary "no such kanji"

int pc_to_ansi(int pc) { return (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2; }

void append_number(std::string& out, int n) { out += std::to_string(n); }

void move_to(RenderState& st, int row, int col, std::string& out) {
    if (st.cursor_row == row && st.cursor_col == col) return;
    if (st.cursor_row == row && st.cursor_col >= 0 && col > st.cursor_col) {
        int n = col - st.cursor_col;
        out += "\x1b[";
        if (n > 1) append_number(out, n);
        out += 'C';
    } else if (st.cursor_row == row && st.cursor_col < 0) {
        // The row is known, the column not (after a glyph of uncertain width).
        out += "\x1b[";
        if (col != 0) append_number(out, col + 1);
        out += 'G';
    } else {
        out += "\x1b[";
        if (row != 0 || col != 0) append_number(out, row + 1);
        if (col != 0) {
            out += ';';
            append_number(out, col + 1);
        }
        out += 'H';
    }
    st.cursor_row = row;
    st.cursor_col = col;
}

void set_colours(RenderState& st, uint8_t attribute, std::string& out) {
    if (st.attribute == attribute) return;
    out += sgr_for_attribute(attribute);
    st.attribute = attribute;
}

constexpr int styled_attribute = 1 << 16;

// The colours of a cell drawn with its extended word.
void set_ext_colours(RenderState& st, uint16_t cell, ExtCell e, std::string& out) {
    if ((e & ext::styled) == 0) {
        set_colours(st, static_cast<uint8_t>(cell >> 8), out);
        return;
    }
    const int want = styled_attribute | ext::style_of(e);
    if (st.attribute == want) return;
    out += sgr_for_style(ext::style_of(e));
    st.attribute = want;
}

// The glyph of a Shift-JIS cell or pair; true when the cursor's place after
// it is not known.
bool emit_cell(const uint16_t* line, int c, Role role, std::string& out);

// Draws the glyph that starts at column c of a row and spans `width` columns.
void draw(RenderState& st, int row, int c, const uint16_t* line, Role role, std::string& out) {
    move_to(st, row, c, out);
    set_colours(st, static_cast<uint8_t>(line[c] >> 8), out);
    int width = role == pair_left ? 2 : 1;
    bool place_after = emit_cell(line, c, role, out);
    st.cursor_col += width;
    // After the last column the terminal waits to wrap; where the cursor is
    // then, or after a glyph of uncertain width, is not known.
    if (place_after || st.cursor_col >= st.cols) st.cursor_row = st.cursor_col = -1;
}

bool emit_cell(const uint16_t* line, int c, Role role, std::string& out) {
    uint8_t ch = static_cast<uint8_t>(line[c] & 0xFF);
    bool place_after = false;
    if (role == pair_left) {
        uint32_t cp = sjis::pair_to_unicode(ch, static_cast<uint8_t>(line[c + 1] & 0xFF));
        if (cp == 0) {
            sjis::append_utf8(out, wide_substitute);
        } else if (unicode::cell_width(cp) == 2) {
            sjis::append_utf8(out, cp);
        } else {
            // Blank both columns first: a terminal that draws it narrow
            // leaves the second one alone.
            out += "\x1b[2X";
            sjis::append_utf8(out, cp);
            place_after = true;
        }
    } else if (role == single && sjis::single_to_unicode(ch) != 0) {
        sjis::append_utf8(out, sjis::single_to_unicode(ch));
    } else {
        out += narrow_substitute;
    }
    return place_after;
}

// ---- cells with extended words ------------------------------------------------

// How a column with an extended word is drawn, beyond the Roles above.
enum ExtRole : uint32_t { code_single = 4, code_wide_left = 5, code_wide_right = 6, code_clipped = 7, half_blank = 8 };

void append_mark(ExtCell e, std::string& out) {
    const uint32_t mark = ext::mark_of(e);
    if (mark != 0 && unicode::cell_width(mark) == 0) sjis::append_utf8(out, mark);
}

// Draws the glyph of column c drawn as `role` (a Role or an ExtRole).
void draw_ext(RenderState& st, int row, int c, const uint16_t* line, const ExtCell* ext, uint32_t role,
              std::string& out) {
    move_to(st, row, c, out);
    const ExtCell e = ext[c];
    set_ext_colours(st, line[c], e, out);
    const uint32_t cp = ext::code_of(e);
    int width = 1;
    bool place_after = false;
    bool row_known = false;  // only the column is uncertain afterwards
    switch (role) {
    case single:
    case pair_left:
    case pair_right:
    case clipped_pair:
        width = role == pair_left ? 2 : 1;
        place_after = emit_cell(line, c, static_cast<Role>(role), out);
        append_mark(e, out);
        break;
    case code_single: {
        // A wide glyph given one cell would cover the next column: the
        // substitute stands for it.
        const int w = unicode::cell_width(cp);
        if (w != 1) {
            out += narrow_substitute;
        } else if (unicode::surely_narrow(cp)) {
            sjis::append_utf8(out, cp);
            append_mark(e, out);
        } else {
            // Of ambiguous width: the terminal may take one or two columns.
            sjis::append_utf8(out, cp);
            append_mark(e, out);
            place_after = row_known = true;
        }
        break;
    }
    case code_wide_left:
        width = 2;
        if (unicode::cell_width(cp) == 2) {
            sjis::append_utf8(out, cp);
            append_mark(e, out);
        } else if (unicode::cell_width(cp) == 1) {
            out += "\x1b[2X";
            sjis::append_utf8(out, cp);
            append_mark(e, out);
            place_after = row_known = true;
        } else {
            sjis::append_utf8(out, wide_substitute);
        }
        break;
    case code_clipped:
        out += narrow_substitute;
        break;
    default:  // half_blank, and a right half met alone
        out += ' ';
        break;
    }
    st.cursor_col += width;
    if (st.cursor_col >= st.cols) {
        st.cursor_row = st.cursor_col = -1;
    } else if (place_after) {
        st.cursor_col = -1;
        if (!row_known) st.cursor_row = -1;
    }
}

void render_row_ext(RenderState& st, const uint16_t* line, const ExtCell* ext, int cols, int row, std::string& out) {
    uint32_t* shown = st.shown.data() + static_cast<size_t>(row) * st.cols;
    uint64_t* shown_ext = st.shown_ext.data() + static_cast<size_t>(row) * st.cols;
    auto differs = [&](int c, uint32_t key) { return shown[c] != key || shown_ext[c] != ext[c]; };
    auto note = [&](int c, uint32_t key) {
        shown[c] = key;
        shown_ext[c] = ext[c];
    };
    int c = 0;
    while (c < st.cols) {
        const ExtCell e = ext[c];
        uint32_t role;
        if (ext::code_of(e) == 0) {
            const uint8_t ch = static_cast<uint8_t>(line[c] & 0xFF);
            const bool pair = sjis::is_lead(ch) && c + 1 < cols && ext::code_of(ext[c + 1]) == 0 &&
                              sjis::is_trail(static_cast<uint8_t>(line[c + 1] & 0xFF));
            if (pair && c + 1 < st.cols) {
                const uint32_t left = line[c] | pair_left << 16, right = line[c + 1] | pair_right << 16;
                if (differs(c, left) || differs(c + 1, right)) {
                    draw_ext(st, row, c, line, ext, pair_left, out);
                    note(c, left);
                    note(c + 1, right);
                }
                c += 2;
                continue;
            }
            role = pair ? clipped_pair : single;
        } else if (ext::role_of(e) == ext::role_wide_left && c + 1 < cols &&
                   ext::role_of(ext[c + 1]) == ext::role_wide_right) {
            if (c + 1 < st.cols) {
                const uint32_t left = line[c] | code_wide_left << 16, right = line[c + 1] | code_wide_right << 16;
                if (differs(c, left) || differs(c + 1, right)) {
                    draw_ext(st, row, c, line, ext, code_wide_left, out);
                    note(c, left);
                    note(c + 1, right);
                }
                c += 2;
                continue;
            }
            role = code_clipped;
        } else {
            role = ext::role_of(e) == ext::role_single ? code_single : half_blank;
        }
        const uint32_t key = line[c] | role << 16;
        if (differs(c, key)) {
            draw_ext(st, row, c, line, ext, role, out);
            note(c, key);
        }
        c += 1;
    }
}

void render_row(RenderState& st, const uint16_t* line, int cols, int row, std::string& out) {
    uint32_t* shown = st.shown.data() + static_cast<size_t>(row) * st.cols;
    int c = 0;
    while (c < st.cols) {
        uint8_t ch = static_cast<uint8_t>(line[c] & 0xFF);
        bool pair = sjis::is_lead(ch) && c + 1 < cols && sjis::is_trail(static_cast<uint8_t>(line[c + 1] & 0xFF));
        if (pair && c + 1 < st.cols) {
            uint32_t left = line[c] | pair_left << 16, right = line[c + 1] | pair_right << 16;
            if (shown[c] != left || shown[c + 1] != right) {
                draw(st, row, c, line, pair_left, out);
                shown[c] = left;
                shown[c + 1] = right;
            }
            c += 2;
            continue;
        }
        Role role = pair ? clipped_pair : single;
        uint32_t key = line[c] | role << 16;
        if (shown[c] != key) {
            draw(st, row, c, line, role, out);
            shown[c] = key;
        }
        c += 1;
    }
}

// ---- scroll mirroring --------------------------------------------------------

constexpr uint64_t unknown_row = ~0ull;

// A row's cells as one number. Two rows that differ but hash alike would
// only cost bytes: the shadow moves exactly as the terminal does, and the
// rows are then drawn against it.
uint64_t hash_cells(const uint16_t* line, const uint64_t* ext, int n) {
    uint64_t h = 1469598103934665603ull;
    for (int c = 0; c < n; ++c) h = (h ^ line[c]) * 1099511628211ull;
    if (ext != nullptr)
        for (int c = 0; c < n; ++c) h = (h ^ ext[c]) * 1099511628211ull;
    return h == unknown_row ? h - 1 : h;
}

uint64_t hash_shown(const uint32_t* shown, const uint64_t* shown_ext, int n) {
    uint64_t h = 1469598103934665603ull;
    for (int c = 0; c < n; ++c) {
        if (shown[c] == unknown_column) return unknown_row;
        h = (h ^ (shown[c] & 0xFFFF)) * 1099511628211ull;
    }
    if (shown_ext != nullptr)
        for (int c = 0; c < n; ++c) h = (h ^ shown_ext[c]) * 1099511628211ull;
    return h == unknown_row ? h - 1 : h;
}

struct Scroll {
    int top = 0, bottom = -1;  // the region the terminal scrolls
    int lines = 0;             // > 0 up (index), < 0 down (reverse index)
    int saved = 0;             // rows that need no drawing thanks to it
};

// The shift of rows [first, end) that saves the most rows from being drawn:
// rows of the new picture that the terminal shows k rows lower (a scroll up
// by k) or higher (down by k) and that differ from what is on their own row.
Scroll best_scroll(const RenderState& st, const uint16_t* cells, const uint64_t* ext, int cols, int first, int end) {
    Scroll best;
    const int n = end - first;
    if (n < 2) return best;
    uint64_t now[256], then[256];
    if (n > 256) return best;
    for (int r = 0; r < n; ++r) {
        const size_t at = static_cast<size_t>(first + r) * cols, shown_at = static_cast<size_t>(first + r) * st.cols;
        now[r] = hash_cells(cells + at, ext != nullptr ? ext + at : nullptr, st.cols);
        then[r] = hash_shown(st.shown.data() + shown_at, ext != nullptr ? st.shown_ext.data() + shown_at : nullptr,
                             st.cols);
    }
    for (int k = 1; k < n; ++k) {
        for (int dir : {1, -1}) {
            // Runs of new rows r with now[r] == then[r + dir * k].
            int run_start = -1, run_saved = 0;
            for (int r = 0; r <= n; ++r) {
                int from = r + dir * k;
                bool match = r < n && from >= 0 && from < n && then[from] != unknown_row && now[r] == then[from];
                if (match) {
                    if (run_start < 0) run_start = r, run_saved = 0;
                    if (now[r] != then[r]) ++run_saved;
                    continue;
                }
                if (run_start >= 0 && run_saved > best.saved) {
                    best.saved = run_saved;
                    best.lines = dir * k;
                    // Up: new rows a..b come from a+k..b+k, so the region is a..b+k.
                    best.top = first + (dir > 0 ? run_start : run_start - k);
                    best.bottom = first + (dir > 0 ? r - 1 + k : r - 1);
                }
                run_start = -1;
            }
        }
    }
    return best;
}

// Lets the terminal move the rows, then updates the shadow the same way; the
// rows that come in are unknown and get drawn.
void apply_scroll(RenderState& st, const Scroll& s, std::string& out) {
    const bool whole = s.top == 0 && s.bottom == st.win_rows - 1;
    if (!whole) {
        out += "\x1b[";
        append_number(out, s.top + 1);
        out += ';';
        append_number(out, s.bottom + 1);
        out += 'r';
        st.cursor_row = st.cursor_col = 0;  // setting a region homes the cursor
    }
    const int k = s.lines > 0 ? s.lines : -s.lines;
    move_to(st, s.lines > 0 ? s.bottom : s.top, 0, out);
    for (int i = 0; i < k; ++i) out += s.lines > 0 ? "\x1b" "D" : "\x1b" "M";
    if (!whole) {
        out += "\x1b[r";
        st.cursor_row = st.cursor_col = 0;
    }
    uint32_t* base = st.shown.data();
    const size_t w = static_cast<size_t>(st.cols);
    const int height = s.bottom - s.top + 1;
    if (s.lines > 0) {
        std::memmove(base + s.top * w, base + (s.top + k) * w, (height - k) * w * sizeof *base);
        std::fill(base + (s.bottom - k + 1) * w, base + (s.bottom + 1) * w, unknown_column);
    } else {
        std::memmove(base + (s.top + k) * w, base + s.top * w, (height - k) * w * sizeof *base);
        std::fill(base + s.top * w, base + (s.top + k) * w, unknown_column);
    }
    if (!st.shown_ext.empty()) {
        uint64_t* words = st.shown_ext.data();
        if (s.lines > 0)
            std::memmove(words + s.top * w, words + (s.top + k) * w, (height - k) * w * sizeof *words);
        else
            std::memmove(words + (s.top + k) * w, words + s.top * w, (height - k) * w * sizeof *words);
    }
}

}  // namespace

std::string sgr_for_style(uint16_t style) {
    std::string out = "\x1b[0";
    static constexpr struct {
        uint16_t bit;
        const char* code;
    } flags[] = {{ext::bold, ";1"},  {ext::faint, ";2"},   {ext::underline, ";4"},
                 {ext::blink, ";5"}, {ext::reverse, ";7"}, {ext::hidden, ";8"}};
    for (const auto& f : flags)
        if (style & f.bit) out += f.code;
    const int fg = style & ext::fg_mask, bg = (style & ext::bg_mask) >> ext::bg_shift;
    // 1 + n for colour n; 17 and above (no such colour) count as the default.
    if (fg >= 1 && fg <= 16) {
        out += ';';
        append_number(out, fg <= 8 ? 30 + fg - 1 : 90 + fg - 9);
    }
    if (bg >= 1 && bg <= 16) {
        out += ';';
        append_number(out, bg <= 8 ? 40 + bg - 1 : 100 + bg - 9);
    }
    out += 'm';
    return out;
}

std::string sgr_for_attribute(uint8_t attribute) {
    int fg = (attribute & 0x08 ? 90 : 30) + pc_to_ansi(attribute & 7);
    int bg = (attribute & 0x80 ? 100 : 40) + pc_to_ansi(attribute >> 4 & 7);
    return "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

void render_rows(RenderState& st, const uint16_t* cells, int rows, int cols, int first_row, int end_row,
                 int win_rows, int win_cols, std::string& out, const uint64_t* ext) {
    int vis_rows = std::min(rows, win_rows), vis_cols = std::min(cols, win_cols);
    if (cells == nullptr || vis_rows <= 0 || vis_cols <= 0) return;
    // Words that the shadow has none for, or the other way round: everything
    // is drawn again.
    const bool words_match = (ext != nullptr) == !st.shown_ext.empty();
    if (!st.valid || st.rows != vis_rows || st.cols != vis_cols || !words_match) {
        // Default colours for the part of the window outside the screen.
        out += "\x1b[0m\x1b[H\x1b[2J";
        st.valid = true;
        st.rows = vis_rows;
        st.cols = vis_cols;
        st.shown.assign(static_cast<size_t>(vis_rows) * vis_cols, unknown_column);
        if (ext != nullptr)
            st.shown_ext.assign(static_cast<size_t>(vis_rows) * vis_cols, 0);
        else
            st.shown_ext.clear();
        st.cursor_row = st.cursor_col = 0;
        st.attribute = -1;
        first_row = 0;
        end_row = vis_rows;
    }
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, vis_rows);
    // The terminal's scrolling moves whole lines of the window, so it serves
    // only when the screen is exactly as wide as the window.
    st.full_width = cols == win_cols;
    st.win_rows = win_rows;
    if (st.full_width) {
        Scroll s = best_scroll(st, cells, ext, cols, first_row, end_row);
        if (s.saved > 0) apply_scroll(st, s, out);
    }
    for (int r = first_row; r < end_row; ++r) {
        const size_t at = static_cast<size_t>(r) * cols;
        if (ext != nullptr)
            render_row_ext(st, cells + at, ext + at, cols, r, out);
        else
            render_row(st, cells + at, cols, r, out);
    }
}

void render_cursor(RenderState& st, int row, int col, std::string& out) {
    if (!st.valid || st.rows <= 0 || st.cols <= 0) return;
    move_to(st, std::clamp(row, 0, st.rows - 1), std::clamp(col, 0, st.cols - 1), out);
}

void render_invalidate(RenderState& st) {
    st.valid = false;
    st.cursor_row = st.cursor_col = -1;
    st.attribute = -1;
}

void render_forget_attribute(RenderState& st) { st.attribute = -1; }
