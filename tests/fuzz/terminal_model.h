// A strict model of the user's terminal for the renderer's fuzz targets: it
// takes only what the renderer is meant to emit (CUP, CUF, SGR reset or one
// foreground and one background, ED 2, ECH, the scroll region with index
// and reverse index, printable UTF-8 that fits on the line without relying
// on auto-wrap) and fails on anything else, on any position outside its
// size, and on a picture other than the cells say (check_row).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "tests/fuzz/harness.h"

namespace terminal_model {

// Replays the renderer's output on a grid of glyphs and colours, so that the picture can be
// compared with the cells it came from. feed splits the bytes into escape sequences, which escape
// carries out, and UTF-8 characters, which put places at the cursor. Both work on the same cursor,
// pending-wrap flag, scroll region and current colour, and these last from one feed to the next,
// so output must be fed in the order it was emitted. check_row then reads the grid and works out
// from each cell, independently of the renderer, what should stand there.
constexpr int no_colour = -1;   // after ESC [ 0 m
// Negative like no_colour, so it can't equal an expected_colour result: cells painted or erased
// before the next SGR fail check_row.
constexpr int foreign = -2;     // someone else changed the colours

struct Colour {
    int fg = no_colour, bg = no_colour;
    bool operator==(const Colour&) const = default;
};

class Terminal {
public:
    // Cells start blank but with no_colour, so a blank cell the renderer left unpainted still
    // fails the colour comparison.
    Terminal(int rows, int cols, bool ambiguous_wide)
        : rows_(rows), cols_(cols), wide_(ambiguous_wide), glyph_(rows * cols, " "), colour_(rows * cols) {}

    void feed(const std::string& out) {
        size_t i = 0;
        while (i < out.size()) {
            const unsigned char b = out[i];
            if (b == 0x1B) {
                escape(out, i);
                continue;
            }
            // n is the sequence length taken from the lead byte; 0 marks a stray continuation byte
            // or 0xF8 and above.
            int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
            FUZZ_CHECK(n > 0 && i + n <= out.size(), "bad UTF-8 lead byte 0x%02x at %zu", b, i);
            // The mask keeps the lead byte's payload bits: for E3 80 93, n is 3, 0x7F >> 3 leaves
            // 0x3, and the two continuation bytes bring it to U+3013.
            uint32_t cp = n == 1 ? b : b & (0x7F >> n);
            for (int k = 1; k < n; ++k) {
                const unsigned char t = out[i + k];
                FUZZ_CHECK((t & 0xC0) == 0x80, "bad UTF-8 continuation at %zu", i + k);
                cp = cp << 6 | (t & 0x3F);
            }
            // Smallest code point allowed for each length; C0 80 decodes to 0, below 0x80, and is
            // refused as overlong.
            static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            FUZZ_CHECK(cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF),
                       "overlong or invalid UTF-8 for U+%04X", cp);
            FUZZ_CHECK(!(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)), "control U+%04X reached the terminal",
                       cp);
            put(out.substr(i, n), cp);
            i += n;
        }
    }

    const std::string& glyph(int r, int c) const { return glyph_[r * cols_ + c]; }
    Colour colour(int r, int c) const { return colour_[r * cols_ + c]; }
    void foreign_colours() { now_ = Colour{foreign, foreign}; }
    int row = 0, col = 0;

private:
    int width(uint32_t cp) const {
        // wcwidth depends on the LC_CTYPE locale and gives -1 for what that locale can't print, so
        // non-ASCII output needs a suitable locale set beforehand.
        const int w = wcwidth(static_cast<wchar_t>(cp));
        FUZZ_CHECK(w >= 1, "U+%04X has no width on a terminal", cp);
        // A terminal set for East Asian ambiguous width draws everything that
        // is not plainly narrow two columns wide.
        if (wide_ && w == 1 && cp >= 0xA0 && !(cp >= 0xFF61 && cp <= 0xFF9F)) return 2;
        return w;
    }

    // Overwriting half of a wide glyph destroys the whole glyph.
    void clear_cell(int r, int c) {
        std::string& g = glyph_[r * cols_ + c];
        // An empty string marks a right half, so its owner is the cell to the left. Both neighbour
        // tests must run before g is overwritten, as they depend on its old value.
        if (g.empty() && c > 0) glyph_[r * cols_ + c - 1] = " ";
        if (!g.empty() && c + 1 < cols_ && glyph_[r * cols_ + c + 1].empty()) glyph_[r * cols_ + c + 1] = " ";
        g = " ";
        colour_[r * cols_ + c] = now_;
    }

    void put(const std::string& bytes, uint32_t cp) {
        const int w = width(cp);
        FUZZ_CHECK(!wrap_pending_ && col + w <= cols_, "glyph U+%04X written past the right edge (col %d of %d)", cp,
                   col, cols_);
        // Clearing comes before writing: a wide glyph put at column 3 over an old one at 4-5
        // blanks column 5 too, leaving no orphaned half.
        clear_cell(row, col);
        if (w == 2) clear_cell(row, col + 1);
        glyph_[row * cols_ + col] = bytes;
        if (w == 2) glyph_[row * cols_ + col + 1] = "";
        col += w;
        // The cursor is held on the last column, as on a real terminal: with 80 columns, a wide
        // glyph at 78 leaves col at 79 and the flag set. Another glyph or a CUF then fails until
        // CUP, IND, RI or DECSTBM clears the flag.
        if (col == cols_) {
            col = cols_ - 1;
            wrap_pending_ = true;
        }
    }

    // Moves rows [top, bottom] up (n > 0) or down by one; the row that comes
    // in is blank.
    void scroll_region(int dir) {
        auto row_of = [&](int r) { return r * cols_; };
        if (dir > 0) {
            // Copies from the top down so that each source row is read before it is overwritten;
            // the other direction has to run bottom up.
            for (int r = top_; r < bottom_; ++r)
                for (int c = 0; c < cols_; ++c) {
                    glyph_[row_of(r) + c] = glyph_[row_of(r + 1) + c];
                    colour_[row_of(r) + c] = colour_[row_of(r + 1) + c];
                }
            for (int c = 0; c < cols_; ++c) glyph_[row_of(bottom_) + c] = " ", colour_[row_of(bottom_) + c] = now_;
        } else {
            for (int r = bottom_; r > top_; --r)
                for (int c = 0; c < cols_; ++c) {
                    glyph_[row_of(r) + c] = glyph_[row_of(r - 1) + c];
                    colour_[row_of(r) + c] = colour_[row_of(r - 1) + c];
                }
            for (int c = 0; c < cols_; ++c) glyph_[row_of(top_) + c] = " ", colour_[row_of(top_) + c] = now_;
        }
    }

    void escape(const std::string& out, size_t& i) {
        FUZZ_CHECK(i + 1 < out.size(), "ESC at the end of the output");
        if (out[i + 1] == 'D' || out[i + 1] == 'M') {  // IND, RI
            const bool down = out[i + 1] == 'D';
            wrap_pending_ = false;
            // Scrolling happens just on the region's edge row, and the cursor stays there. Outside
            // the region the cursor moves, but stops at the first or last screen row.
            if (down && row == bottom_) scroll_region(1);
            else if (!down && row == top_) scroll_region(-1);
            else if (down && row < rows_ - 1) ++row;
            else if (!down && row > 0) --row;
            i += 2;
            return;
        }
        FUZZ_CHECK(out[i + 1] == '[', "ESC not followed by [ at %zu", i);
        size_t j = i + 2;
        // -1 stands for an omitted parameter, so "ESC [ ; 5 H" gives {-1, 5}, and a bare "ESC [ m"
        // is told apart from "ESC [ 0 m" and refused.
        std::vector<int> params(1, -1);
        while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) {
            if (out[j] == ';') params.push_back(-1);
            else params.back() = (params.back() < 0 ? 0 : params.back()) * 10 + (out[j] - '0');
            // Checked after each character, which keeps the next multiplication by ten far from
            // overflow.
            FUZZ_CHECK(params.back() < 100000, "absurd parameter");
            ++j;
        }
        FUZZ_CHECK(j < out.size(), "unterminated control sequence");
        const char final = out[j];
        // Missing, omitted and zero parameters all yield the default, so positions are at least 1
        // and can't turn negative once made zero-based.
        auto p = [&](size_t k, int dflt) { return k < params.size() && params[k] > 0 ? params[k] : dflt; };
        switch (final) {
        case 'H':
            FUZZ_CHECK(params.size() <= 2, "CUP with %zu parameters", params.size());
            row = p(0, 1) - 1;
            col = p(1, 1) - 1;
            FUZZ_CHECK(row < rows_ && col < cols_, "CUP to %d,%d outside a %dx%d window", row, col, rows_, cols_);
            wrap_pending_ = false;
            break;
        case 'C':
            FUZZ_CHECK(params.size() == 1, "CUF with %zu parameters", params.size());
            FUZZ_CHECK(!wrap_pending_ && col + p(0, 1) < cols_, "CUF past the right edge");
            col += p(0, 1);
            break;
        case 'm':
            if (params.size() == 1) {
                FUZZ_CHECK(params[0] == 0, "SGR %d alone", params[0]);
                now_ = Colour{};
            } else {
                FUZZ_CHECK(params.size() == 2, "SGR with %zu parameters", params.size());
                const int fg = params[0], bg = params[1];
                FUZZ_CHECK((fg >= 30 && fg <= 37) || (fg >= 90 && fg <= 97), "SGR foreground %d", fg);
                FUZZ_CHECK((bg >= 40 && bg <= 47) || (bg >= 100 && bg <= 107), "SGR background %d", bg);
                now_ = Colour{fg, bg};
            }
            break;
        case 'J':
            FUZZ_CHECK(params.size() == 1 && params[0] == 2, "ED other than 2");
            // Erases with the current colour, not a default one, so the SGR in force before ED
            // decides what check_row finds. The cursor stays put.
            for (int k = 0; k < rows_ * cols_; ++k) {
                glyph_[k] = " ";
                colour_[k] = now_;
            }
            break;
        case 'r':  // DECSTBM: homes the cursor
            if (params.size() == 1 && params[0] < 0) {
                top_ = 0, bottom_ = rows_ - 1;
            } else {
                FUZZ_CHECK(params.size() == 2, "DECSTBM with %zu parameters", params.size());
                top_ = p(0, 1) - 1, bottom_ = p(1, rows_) - 1;
                // An explicit region needs at least two rows; the parameterless form above also
                // works on a single-row screen.
                FUZZ_CHECK(top_ < bottom_ && bottom_ < rows_, "region %d-%d in %d rows", top_, bottom_, rows_);
            }
            row = col = 0;
            wrap_pending_ = false;
            break;
        case 'X':
            // At most two cells, enough for both halves of a wide glyph; the cursor doesn't move.
            FUZZ_CHECK(params.size() == 1 && p(0, 1) <= 2, "ECH %d", p(0, 1));
            for (int k = 0; k < p(0, 1) && col + k < cols_; ++k) clear_cell(row, col + k);
            break;
        default:
            fuzz::fail(__FILE__, __LINE__, "final byte", "unexpected final byte 0x%02x", static_cast<unsigned char>(final));
        }
        i = j + 1;
    }

    // rows_ must stay declared before bottom_, whose initialiser reads it.
    int rows_, cols_;
    bool wide_;
    bool wrap_pending_ = false;
    int top_ = 0, bottom_ = rows_ - 1;
    std::vector<std::string> glyph_;  // "" = right half of a wide glyph
    std::vector<Colour> colour_;
    Colour now_;
};

// Swaps bits 0 and 2, since PC attributes keep blue in bit 0 and red in bit 2 while ANSI numbers
// them the other way: 1 becomes 4, 3 becomes 6.
inline int ansi(int pc) { return (pc & 1 ? 4 : 0) | (pc & 2) | (pc & 4 ? 1 : 0); }

// The high byte is the attribute: 0x1F41 gives 0x1F, so foreground 90 + 7 = 97 and background 40 +
// 4 = 44.
inline Colour expected_colour(uint16_t cell) {
    const int a = cell >> 8;
    return Colour{(a & 0x08 ? 90 : 30) + ansi(a & 7), (a & 0x80 ? 100 : 40) + ansi(a >> 4 & 7)};
}

inline std::string utf8(uint32_t cp) {
    std::string s;
    sjis::append_utf8(s, cp);
    return s;
}

// What one row of cells must look like on the terminal: Shift-JIS pairs read
// left to right, a pair cut by the window's edge shown as one substitute.
inline void check_row(const Terminal& t, const uint16_t* line, int cols, int vis_cols, int r) {
    int c = 0;
    while (c < vis_cols) {
        const uint8_t ch = line[c] & 0xFF;
        // Tested against cols, not vis_cols: with 80 columns and 40 visible, a lead byte at 39
        // still counts as half of a pair and must show "?".
        const bool pair = sjis::is_lead(ch) && c + 1 < cols && sjis::is_trail(line[c + 1] & 0xFF);
        // For a pair, this compares the left cell's colours alone, because c then skips the right
        // one.
        FUZZ_CHECK(t.colour(r, c) == expected_colour(line[c]), "colours of %d,%d", r, c);
        if (pair && c + 1 < vis_cols) {
            const uint32_t cp = sjis::pair_to_unicode(ch, line[c + 1] & 0xFF);
            // A pair with no Unicode mapping must appear as U+3013.
            const std::string want = utf8(cp != 0 ? cp : 0x3013);
            FUZZ_CHECK(t.glyph(r, c) == want, "pair %02x %02x at %d,%d shows '%s'", ch, line[c + 1] & 0xFF, r, c,
                       t.glyph(r, c).c_str());
            // Empty when the terminal drew the glyph two columns wide, a blank when it drew it in
            // one, as can happen for ambiguous-width characters with wide_ off.
            FUZZ_CHECK(t.glyph(r, c + 1).empty() || t.glyph(r, c + 1) == " ", "right half at %d,%d shows '%s'", r,
                       c + 1, t.glyph(r, c + 1).c_str());
            c += 2;
            continue;
        }
        const uint32_t cp = pair ? 0 : sjis::single_to_unicode(ch);
        const std::string want = cp != 0 ? utf8(cp) : "?";
        FUZZ_CHECK(t.glyph(r, c) == want, "cell %02x at %d,%d shows '%s'", ch, r, c, t.glyph(r, c).c_str());
        c += 1;
    }
}

}  // namespace terminal_model
