#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/renderer.h"
#include "platform/sjis.h"
#include "screen/screen.h"

namespace {

// A strict model of the user's terminal. It accepts only cursor positioning
// (CUP, CUF), SGR, erases (ED 2, ECH), a scroll region (DECSTBM) with
// index and reverse index, and printable UTF-8, and fails on
// anything else: a raw control byte, a C1 code, broken UTF-8, a glyph written
// where it does not fit (no reliance on auto-wrap). Characters of ambiguous
// East Asian width are drawn one or two columns wide, as the user's terminal
// may choose.
class Terminal {
public:
    Terminal(int rows, int cols, bool ambiguous_wide)
        : rows_(rows), cols_(cols), ambiguous_wide_(ambiguous_wide), glyph_(rows * cols, "."),
          sgr_(rows * cols, "") {}

    // Returns an empty string when all was accepted, else what was wrong.
    std::string feed(const std::string& out) {
        size_t i = 0;
        while (i < out.size()) {
            unsigned char b = out[i];
            if (b == 0x1B) {
                std::string err = escape(out, i);
                if (!err.empty()) return err;
                continue;
            }
            uint32_t cp = 0;
            int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
            if (n == 0 || i + n > out.size()) return "bad UTF-8 lead byte at " + std::to_string(i);
            cp = n == 1 ? b : b & (0x7F >> n);
            for (int k = 1; k < n; ++k) {
                unsigned char t = out[i + k];
                if ((t & 0xC0) != 0x80) return "bad UTF-8 continuation at " + std::to_string(i);
                cp = cp << 6 | (t & 0x3F);
            }
            if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return "control code point " + std::to_string(cp);
            std::string err = put(out.substr(i, n), cp);
            if (!err.empty()) return err;
            i += n;
            ++glyphs;
        }
        return {};
    }

    std::string at(int r, int c) const { return glyph_[r * cols_ + c]; }
    std::string sgr_at(int r, int c) const { return sgr_[r * cols_ + c]; }
    int row = 0, col = 0;
    bool wrap_pending = false;
    int glyphs = 0;
    int moves = 0;
    int sgrs = 0;
    int scrolls = 0;

private:
    int width(uint32_t cp) const {
        if ((cp >= 0x300 && cp <= 0x36F) || cp == 0x3099 || cp == 0x309A) return 0;  // combining marks
        if (cp < 0xA1) return 1;
        if ((cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xFF01 && cp <= 0xFF60) ||
            (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1F300 && cp <= 0x1FAFF))
            return 2;
        if (cp >= 0xFF61 && cp <= 0xFF9F) return 1;
        return ambiguous_wide_ ? 2 : 1;  // Greek, Cyrillic, box drawing, symbols
    }

    void clear_cell(int r, int c) {
        // Overwriting half of a wide glyph destroys the whole glyph.
        std::string& g = glyph_[r * cols_ + c];
        if (g.empty() && c > 0) glyph_[r * cols_ + c - 1] = " ";
        if (!g.empty() && c + 1 < cols_ && glyph_[r * cols_ + c + 1].empty()) glyph_[r * cols_ + c + 1] = " ";
        g = " ";
        sgr_[r * cols_ + c] = sgr_now_;
    }

    std::string put(const std::string& bytes, uint32_t cp) {
        int w = width(cp);
        if (w == 0) {
            // A combining mark joins the glyph left of the cursor.
            int c = wrap_pending ? col : col - 1;
            if (c < 0) return "combining mark with no glyph before it";
            if (glyph_[row * cols_ + c].empty() && c > 0) --c;
            glyph_[row * cols_ + c] += bytes;
            return {};
        }
        if (wrap_pending || col + w > cols_) return "glyph written past the right edge";
        clear_cell(row, col);
        if (w == 2) clear_cell(row, col + 1);
        glyph_[row * cols_ + col] = bytes;
        if (w == 2) glyph_[row * cols_ + col + 1] = "";
        col += w;
        if (col == cols_) {
            col = cols_ - 1;
            wrap_pending = true;
        }
        return {};
    }

    // Moves rows [top, bottom] by one line, bringing in a blank line in the
    // colour in force.
    void scroll_region(bool up) {
        auto copy_row = [&](int to, int from) {
            for (int c = 0; c < cols_; ++c) {
                glyph_[to * cols_ + c] = glyph_[from * cols_ + c];
                sgr_[to * cols_ + c] = sgr_[from * cols_ + c];
            }
        };
        if (up) {
            for (int r = top_; r < bottom_; ++r) copy_row(r, r + 1);
        } else {
            for (int r = bottom_; r > top_; --r) copy_row(r, r - 1);
        }
        int fresh = up ? bottom_ : top_;
        for (int c = 0; c < cols_; ++c) {
            glyph_[fresh * cols_ + c] = " ";
            sgr_[fresh * cols_ + c] = sgr_now_;
        }
        ++scrolls;
    }

    std::string escape(const std::string& out, size_t& i) {
        if (i + 1 < out.size() && (out[i + 1] == 'D' || out[i + 1] == 'M')) {
            bool up = out[i + 1] == 'D';
            wrap_pending = false;
            if (up && row == bottom_) scroll_region(true);
            else if (!up && row == top_) scroll_region(false);
            else if (up && row + 1 < rows_) ++row;
            else if (!up && row > 0) --row;
            i += 2;
            return {};
        }
        if (i + 1 >= out.size() || out[i + 1] != '[') return "ESC not followed by [";
        size_t j = i + 2;
        std::vector<int> params(1, -1);
        while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) {
            if (out[j] == ';') {
                params.push_back(-1);
            } else {
                params.back() = (params.back() < 0 ? 0 : params.back()) * 10 + (out[j] - '0');
            }
            ++j;
        }
        if (j >= out.size()) return "unterminated control sequence";
        char final = out[j];
        auto p = [&](size_t k, int dflt) { return k < params.size() && params[k] > 0 ? params[k] : dflt; };
        switch (final) {
        case 'H':
            row = p(0, 1) - 1;
            col = p(1, 1) - 1;
            if (row >= rows_ || col >= cols_) return "CUP outside the window";
            wrap_pending = false;
            ++moves;
            break;
        case 'C':
            col = std::min(col + p(0, 1), cols_ - 1);
            wrap_pending = false;
            ++moves;
            break;
        case 'G':
            col = p(0, 1) - 1;
            if (col >= cols_) return "CHA outside the window";
            wrap_pending = false;
            ++moves;
            break;
        case 'm':
            sgr_now_ = out.substr(i, j + 1 - i);
            if (sgr_now_ == "\x1b[0m") sgr_now_ = "";
            ++sgrs;
            break;
        case 'J':
            if (p(0, 0) != 2) return "only ED 2 is expected";
            for (int k = 0; k < rows_ * cols_; ++k) {
                glyph_[k] = " ";
                sgr_[k] = sgr_now_;
            }
            break;
        case 'X':
            for (int k = 0; k < p(0, 1) && col + k < cols_; ++k) clear_cell(row, col + k);
            break;
        case 'r': {
            int t = p(0, 1), b = p(1, rows_);
            if (t >= b || b > rows_) return "bad scroll region";
            top_ = t - 1;
            bottom_ = b - 1;
            row = col = 0;
            wrap_pending = false;
            break;
        }
        default:
            return std::string("unexpected final byte ") + final;
        }
        i = j + 1;
        return {};
    }

    int rows_, cols_;
    int top_ = 0, bottom_ = rows_ - 1;
    bool ambiguous_wide_;
    std::vector<std::string> glyph_;  // "" = right half of a wide glyph
    std::vector<std::string> sgr_;
    std::string sgr_now_;
};

std::string utf8(uint32_t cp) {
    std::string s;
    sjis::append_utf8(s, cp);
    return s;
}

struct Screen {
    int rows, cols;
    std::vector<uint16_t> cells;
    Screen(int r, int c) : rows(r), cols(c), cells(r * c, 0x0720) {}
    void put(int r, int c, std::initializer_list<uint8_t> bytes, uint8_t attr = 0x07) {
        for (uint8_t b : bytes) cells[r * cols + c++] = static_cast<uint16_t>(attr << 8 | b);
    }
};

std::string render_all(RenderState& st, const Screen& s, int win_rows, int win_cols) {
    std::string out;
    render_rows(st, s.cells.data(), s.rows, s.cols, 0, s.rows, win_rows, win_cols, out);
    return out;
}

struct GlyphCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> want;  // per column; "" = right half of a wide glyph
};

TEST(Renderer, CellsBecomeTheirGlyphsAndNoCellByteActsAsAControl) {
    const GlyphCase cases[] = {
        {"ASCII", {'A', '~', ' '}, {"A", "~", " "}},
        {"a Shift-JIS pair", {0x93, 0xFA, 0x96, 0x7B}, {utf8(0x65E5), "", utf8(0x672C), ""}},
        {"half-width katakana", {0xB1, 0xDF}, {utf8(0xFF71), utf8(0xFF9F)}},
        {"control codes", {0x00, 0x1B, 0x07, 0x0D, 0x0A, 0x7F, 0x80, 0x1F}, {"?", "?", "?", "?", "?", "?", "?", "?"}},
        {"bytes that are no character alone", {0xA0, 0xFD, 0xFE, 0xFF}, {"?", "?", "?", "?"}},
        {"a lead byte before a byte that cannot trail", {0x81, 0x20, 'x'}, {"?", " ", "x"}},
        {"a lead byte before DEL", {0x81, 0x7F, 'x'}, {"?", "?", "x"}},
        {"an unassigned pair", {0x85, 0x40, 'y'}, {utf8(0x3013), "", "y"}},
        {"a lead byte that looks like a C1 control", {0x9B, 0x41}, {utf8(0x5981), ""}},
        {"Greek: ambiguous width", {0x83, 0xBF, 'z'}, {utf8(0x03B1), "", "z"}},
        {"box drawing: ambiguous width", {0x84, 0x9F, 0x84, 0x9F, 'w'}, {utf8(0x2500), "", utf8(0x2500), "", "w"}},
    };
    for (bool ambiguous_wide : {false, true}) {
        for (const GlyphCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (ambiguous_wide ? " (ambiguous wide)" : " (ambiguous narrow)"));
            Screen s(3, 12);
            for (size_t k = 0; k < c.bytes.size(); ++k) s.put(1, static_cast<int>(k), {c.bytes[k]});
            s.put(1, 11, {'E'});  // the row's last cell: the grid stays aligned up to it
            s.put(2, 10, {0x81});  // a lone lead byte in the last column but one...
            s.put(2, 11, {0x0A});  // ...before a byte that cannot trail
            RenderState st;
            Terminal t(3, 12, ambiguous_wide);
            ASSERT_EQ(t.feed(render_all(st, s, 3, 12)), "");
            for (size_t k = 0; k < c.want.size(); ++k) {
                std::string got = t.at(1, static_cast<int>(k));
                // A terminal that draws an ambiguous glyph narrow shows the
                // second column blank.
                if (c.want[k].empty() && !ambiguous_wide && got == " ") continue;
                EXPECT_EQ(got, c.want[k]) << "column " << k;
            }
            for (size_t k = c.want.size(); k < 11; ++k) EXPECT_EQ(t.at(1, static_cast<int>(k)), " ");
            EXPECT_EQ(t.at(1, 11), "E");
            EXPECT_EQ(t.at(2, 10), "?");
            EXPECT_EQ(t.at(2, 11), "?");
        }
    }
}

TEST(Renderer, ThePairTableIsCodePage932) {
    struct Pair {
        uint8_t lead, trail;
        uint32_t cp;
    };
    const Pair pairs[] = {{0x82, 0xA0, 0x3042},  // あ
                          {0x83, 0x41, 0x30A2},  // ア
                          {0x81, 0x40, 0x3000},  // ideographic space
                          {0x87, 0x40, 0x2460},  // ① (NEC row 13)
                          {0x88, 0x9F, 0x4E9C},  // 亜, first kanji of level 1
                          {0xEA, 0xA4, 0x7199},  // 熙, last of level 2
                          {0x81, 0x7F, 0},       // 0x7F never trails
                          {0x85, 0x40, 0},       // unassigned row
                          {0xA0, 0x40, 0}};      // not a lead byte
    for (const Pair& p : pairs) EXPECT_EQ(sjis::pair_to_unicode(p.lead, p.trail), p.cp) << std::hex << int(p.lead) << int(p.trail);
    // And back, for typed text: one byte or a pair.
    EXPECT_EQ(sjis::from_unicode('A'), 'A');
    EXPECT_EQ(sjis::from_unicode(0xFF71), 0xB1);
    EXPECT_EQ(sjis::from_unicode(0x65E5), 0x93FA);
    EXPECT_EQ(sjis::from_unicode(0x3042), 0x82A0);
    EXPECT_EQ(sjis::from_unicode(0x2460), 0x8740);
    EXPECT_EQ(sjis::from_unicode(0x1F600), -1);
}

struct AttributeCase {
    uint8_t attribute;
    const char* sgr;
};

TEST(Renderer, AttributesMapToSgrThePcWay) {
    const AttributeCase cases[] = {
        {0x07, "\x1b[37;40m"},   // light grey on black
        {0x01, "\x1b[34;40m"},   // PC blue is ANSI 4
        {0x04, "\x1b[31;40m"},   // PC red is ANSI 1
        {0x02, "\x1b[32;40m"},   // green is the same
        {0x06, "\x1b[33;40m"},   // PC brown/yellow: red + green
        {0x03, "\x1b[36;40m"},   // PC cyan: blue + green
        {0x08, "\x1b[90;40m"},   // bit 3: bright foreground
        {0x80, "\x1b[30;100m"},  // bit 7: bright background
        {0x1E, "\x1b[93;44m"},   // bright yellow on blue
        {0x70, "\x1b[30;47m"},   // black on light grey
        {0xF5, "\x1b[35;107m"},  // the built-in normal text: magenta on bright white
        {0x9E, "\x1b[93;104m"},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(int(c.attribute));
        EXPECT_EQ(sgr_for_attribute(c.attribute), c.sgr);
        Screen s(2, 4);
        s.put(0, 1, {'a'}, c.attribute);
        RenderState st;
        Terminal t(2, 4, false);
        ASSERT_EQ(t.feed(render_all(st, s, 2, 4)), "");
        EXPECT_EQ(t.sgr_at(0, 1), c.sgr);
        EXPECT_EQ(t.sgr_at(0, 0), "\x1b[37;40m");
    }
}

TEST(Renderer, OnlyChangedCellsAreDrawnWithFewMovesAndColourChanges) {
    Screen s(5, 20);
    RenderState st;
    Terminal t(5, 20, false);
    ASSERT_EQ(t.feed(render_all(st, s, 5, 20)), "");

    // Unchanged: nothing at all.
    EXPECT_EQ(render_all(st, s, 5, 20), "");

    // One run of three changed cells on a row: one move, one colour, three glyphs.
    s.put(2, 5, {'a', 'b', 'c'}, 0x1E);
    t.moves = t.sgrs = t.glyphs = 0;
    std::string out = render_all(st, s, 5, 20);
    ASSERT_EQ(t.feed(out), "");
    EXPECT_EQ(t.glyphs, 3);
    EXPECT_EQ(t.moves, 1);
    EXPECT_EQ(t.sgrs, 1);
    EXPECT_EQ(t.at(2, 6), "b");

    // Two runs on one row in the same colour: a forward move between, no SGR.
    s.put(4, 1, {'x'}, 0x1E);
    s.put(4, 9, {'y'}, 0x1E);
    t.moves = t.sgrs = t.glyphs = 0;
    out = render_all(st, s, 5, 20);
    ASSERT_EQ(t.feed(out), "");
    EXPECT_EQ(t.glyphs, 2);
    EXPECT_EQ(t.moves, 2);
    EXPECT_EQ(t.sgrs, 0);

    // Only the rows asked for are looked at.
    s.put(0, 0, {'q'});
    out.clear();
    render_rows(st, s.cells.data(), 5, 20, 1, 5, 5, 20, out);
    EXPECT_EQ(out, "");
}

TEST(Renderer, AChangeOfPairingRedrawsTheNeighbourToo) {
    Screen s(1, 6);
    s.put(0, 1, {0x93, 0xFA});  // 日 over columns 1-2
    RenderState st;
    Terminal t(1, 6, false);
    ASSERT_EQ(t.feed(render_all(st, s, 1, 6)), "");
    ASSERT_EQ(t.at(0, 1), utf8(0x65E5));

    // The lead byte is overwritten: the old trail byte now stands alone.
    s.put(0, 1, {'A'});
    ASSERT_EQ(t.feed(render_all(st, s, 1, 6)), "");
    EXPECT_EQ(t.at(0, 1), "A");
    EXPECT_EQ(t.at(0, 2), "?");  // 0xFA alone is no character

    // A lead byte written before an ASCII trail makes a new pair of both.
    s.put(0, 3, {'@'});
    ASSERT_EQ(t.feed(render_all(st, s, 1, 6)), "");
    s.put(0, 2, {0x81});
    ASSERT_EQ(t.feed(render_all(st, s, 1, 6)), "");
    const std::string want[] = {" ", "A", utf8(0x3000), "", " ", " "};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(t.at(0, c), want[c]) << "column " << c;
}

TEST(Renderer, AWindowSmallerThanTheScreenShowsItsTopLeftPart) {
    Screen s(6, 10);
    s.put(1, 3, {0x93, 0xFA});  // crosses the window's right edge
    s.put(5, 0, {'z'});          // below the window
    RenderState st;
    Terminal t(4, 4, false);
    ASSERT_EQ(t.feed(render_all(st, s, 4, 4)), "");
    EXPECT_EQ(t.at(1, 3), "?");
    std::string out;
    render_cursor(st, 5, 10, out);  // clipped into the window
    ASSERT_EQ(t.feed(out), "");
    EXPECT_EQ(t.row, 3);
    EXPECT_EQ(t.col, 3);
}

TEST(Renderer, InvalidationRedrawsEverythingAndTheCursorGoesWhereAsked) {
    Screen s(3, 8);
    s.put(0, 0, {'k'});
    RenderState st;
    Terminal t(3, 8, false);
    ASSERT_EQ(t.feed(render_all(st, s, 3, 8)), "");
    render_invalidate(st);
    Terminal fresh(3, 8, false);
    std::string out;
    render_rows(st, s.cells.data(), 3, 8, 2, 3, 3, 8, out);  // asked for row 2 only
    ASSERT_EQ(fresh.feed(out), "");
    EXPECT_EQ(fresh.at(0, 0), "k");
    EXPECT_EQ(fresh.at(2, 7), " ");
    EXPECT_EQ(fresh.sgr_at(2, 7), "\x1b[37;40m");

    // A column equal to cols (a full line waiting to wrap) shows at the last.
    out.clear();
    render_cursor(st, 1, 8, out);
    ASSERT_EQ(fresh.feed(out), "");
    EXPECT_EQ(fresh.row, 1);
    EXPECT_EQ(fresh.col, 7);
    out.clear();
    render_cursor(st, 1, 8, out);
    EXPECT_EQ(out, "");
}

}  // namespace

namespace {

// The screen scrolls by `lines` (up when positive) inside rows top..bottom.
void scroll_screen(Screen& s, int top, int bottom, int lines, uint16_t blank) {
    auto row = [&](int r) { return s.cells.begin() + r * s.cols; };
    for (int k = 0; k < std::abs(lines); ++k) {
        if (lines > 0) {
            std::copy(row(top + 1), row(bottom + 1), row(top));
            std::fill(row(bottom), row(bottom + 1), blank);
        } else {
            std::copy_backward(row(top), row(bottom), row(bottom + 1));
            std::fill(row(top), row(top + 1), blank);
        }
    }
}

// What a terminal shows after the whole screen is drawn at once.
void expect_same_picture(const Terminal& t, const Screen& s, int round) {
    RenderState fresh_state;
    Terminal fresh(s.rows, s.cols, false);
    ASSERT_EQ(fresh.feed(render_all(fresh_state, s, s.rows, s.cols)), "");
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            ASSERT_EQ(t.at(r, c), fresh.at(r, c)) << "round " << round << " at " << r << "," << c;
            ASSERT_EQ(t.sgr_at(r, c), fresh.sgr_at(r, c)) << "round " << round << " at " << r << "," << c;
        }
}

}  // namespace

TEST(Renderer, ScrollsAreMirroredWithTheTerminalsScrollingAndGiveTheSamePicture) {
    Screen s(12, 30);
    RenderState st;
    Terminal t(12, 30, false);
    ASSERT_EQ(t.feed(render_all(st, s, 12, 30)), "");
    uint32_t seed = 12345;
    auto next = [&](int n) {
        seed = seed * 1103515245 + 12345;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    size_t incremental = 0, repaint = 0;
    for (int round = 0; round < 300; ++round) {
        // A few changes between two renders: whole-screen or region scrolls
        // in either direction, new text in a colour, Japanese pairs.
        for (int change = next(4); change >= 0; --change) {
            int kind = next(6);
            uint8_t attr = static_cast<uint8_t>(next(3) == 0 ? 0x1E : 0x07);
            uint16_t blank = static_cast<uint16_t>(attr << 8 | 0x20);
            if (kind <= 2) {
                scroll_screen(s, 0, s.rows - 1, kind == 2 ? 1 + next(3) : 1, blank);
            } else if (kind == 3) {
                int top = next(5), bottom = 6 + next(6);
                scroll_screen(s, top, bottom, next(2) == 0 ? 1 : -1, blank);
            }
            int r = kind <= 2 ? s.rows - 1 : next(s.rows);
            int c = next(20);
            for (int n = next(9); n > 0 && c < s.cols - 1; --n, ++c) s.put(r, c, {static_cast<uint8_t>('a' + next(26))}, attr);
            if (next(4) == 0 && c + 1 < s.cols) s.put(r, c, {0x93, 0xFA}, attr);
        }
        std::string out = render_all(st, s, 12, 30);
        incremental += out.size();
        ASSERT_EQ(t.feed(out), "") << "round " << round;
        expect_same_picture(t, s, round);
        RenderState full;
        repaint += render_all(full, s, 12, 30).size();
    }
    EXPECT_GT(t.scrolls, 100);
    EXPECT_LT(incremental * 2, repaint);
}

// ---- extended cells -----------------------------------------------------------

namespace {

// A screen with extended cells beside its 16-bit cells.
struct ExtScreen : Screen {
    std::vector<uint64_t> ext;
    ExtScreen(int r, int c) : Screen(r, c), ext(static_cast<size_t>(r) * c, 0) {}
    // Puts a code point as the screen does: one cell, or two for a wide one.
    void code(int r, int c, uint32_t cp, int width = 1, uint64_t style = 0, uint32_t mark = 0) {
        const uint64_t word = cp | style | static_cast<uint64_t>(mark) << ext::mark_shift;
        cells[r * cols + c] = 0x0700 | '?';
        if (width == 1) {
            ext[r * cols + c] = word;
            return;
        }
        cells[r * cols + c + 1] = 0x0700 | '?';
        ext[r * cols + c] = word | ext::role_wide_left;
        ext[r * cols + c + 1] = word | ext::role_wide_right;
    }
};

std::string render_ext(RenderState& st, const ExtScreen& s, int win_rows, int win_cols) {
    std::string out;
    render_rows(st, s.cells.data(), s.rows, s.cols, 0, s.rows, win_rows, win_cols, out, s.ext.data());
    return out;
}

constexpr uint64_t styled(uint16_t style) { return static_cast<uint64_t>(style) << ext::style_shift | ext::styled; }

}  // namespace

TEST(Renderer, ExtendedCellsDrawTheirCodePoints) {
    struct Case {
        const char* name;
        std::function<void(ExtScreen&)> put;  // on row 1 from column 0
        std::vector<std::string> want;        // per column; "" = right half of a wide glyph
    };
    const Case cases[] = {
        {"ASCII code points", [](ExtScreen& s) { s.code(1, 0, 'A'), s.code(1, 1, '~'); }, {"A", "~"}},
        {"Latin, Greek, Cyrillic: ambiguous width",
         [](ExtScreen& s) { s.code(1, 0, 0xE9), s.code(1, 1, 0x3B1), s.code(1, 2, 0x416), s.code(1, 3, 'x'); },
         {utf8(0xE9), utf8(0x3B1), utf8(0x416), "x"}},
        {"box drawing in one cell each",
         [](ExtScreen& s) { s.code(1, 0, 0x250C), s.code(1, 1, 0x2500), s.code(1, 2, 0x2510); },
         {utf8(0x250C), utf8(0x2500), utf8(0x2510)}},
        {"CJK, Hangul and emoji over two cells",
         [](ExtScreen& s) { s.code(1, 0, 0x4E00, 2), s.code(1, 2, 0xAC00, 2), s.code(1, 4, 0x1F600, 2); },
         {utf8(0x4E00), "", utf8(0xAC00), "", utf8(0x1F600), ""}},
        {"a combining mark follows its character",
         [](ExtScreen& s) { s.code(1, 0, 'e', 1, 0, 0x301), s.code(1, 1, 'x'); }, {"e" + utf8(0x301), "x"}},
        {"a mark on a 16-bit cell",
         [](ExtScreen& s) {
             s.put(1, 0, {'o'});
             s.ext[s.cols] = static_cast<uint64_t>(0x308) << ext::mark_shift;
         },
         {"o" + utf8(0x308)}},
        {"a mark on a wide glyph", [](ExtScreen& s) { s.code(1, 0, 0x3042, 2, 0, 0x3099); },
         {utf8(0x3042) + utf8(0x3099), ""}},
        {"what is no mark is not drawn as one", [](ExtScreen& s) { s.code(1, 0, 'a', 1, 0, 'b'); }, {"a", " "}},
        {"controls, unassigned, surrogates, beyond the last code point",
         [](ExtScreen& s) {
             s.code(1, 0, 0x1B), s.code(1, 1, 0x9B), s.code(1, 2, 0x378), s.code(1, 3, 0xD800),
                 s.code(1, 4, 0x110000), s.code(1, 5, 0xFFFF), s.code(1, 6, 0x202E), s.code(1, 7, 0x2028);
         },
         {"?", "?", "?", "?", "?", "?", "?", "?"}},
        {"a control in two cells", [](ExtScreen& s) { s.code(1, 0, 0x07, 2); }, {utf8(0x3013), ""}},
        {"a wide character in one cell", [](ExtScreen& s) { s.code(1, 0, 0x4E00), s.code(1, 1, 'y'); }, {"?", "y"}},
        {"halves left alone show blank",
         [](ExtScreen& s) {
             s.code(1, 0, 0x4E00, 2);
             s.code(1, 3, 0x4E00, 2);
             s.ext[s.cols + 1] = 0;  // the first glyph's right half is gone
             s.cells[s.cols + 1] = 0x0700 | 'r';
             s.ext[s.cols + 3] = 0;  // the second glyph's left half
             s.cells[s.cols + 3] = 0x0700 | 'l';
         },
         {" ", "r", " ", "l", " "}},
        {"Shift-JIS pairs and bytes beside code points",
         [](ExtScreen& s) {
             s.put(1, 0, {0x93, 0xFA});
             s.code(1, 2, 0x3B1);
             s.put(1, 3, {0x93});  // a lead byte before a code point is no pair
             s.code(1, 4, 0x41);
         },
         {utf8(0x65E5), "", utf8(0x3B1), "?", "A"}},
    };
    for (bool ambiguous_wide : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (ambiguous_wide ? " (ambiguous wide)" : " (ambiguous narrow)"));
            ExtScreen s(3, 12);
            c.put(s);
            s.put(1, 11, {'E'});
            s.code(2, 10, 0x4E00, 2);  // a wide glyph in the last two columns
            RenderState st;
            Terminal t(3, 12, ambiguous_wide);
            ASSERT_EQ(t.feed(render_ext(st, s, 3, 12)), "");
            for (size_t k = 0; k < c.want.size(); ++k) {
                std::string got = t.at(1, static_cast<int>(k));
                // An ambiguous glyph drawn wide covers the next column, and
                // the next glyph, placed where it belongs all the same,
                // destroys it.
                if (ambiguous_wide && (got.empty() || got == " ")) continue;
                EXPECT_EQ(got, c.want[k]) << "column " << k;
            }
            EXPECT_EQ(t.at(1, 11), "E");
            EXPECT_EQ(t.at(2, 10), utf8(0x4E00));
            // Drawn again unchanged: nothing.
            EXPECT_EQ(render_ext(st, s, 3, 12), "");
        }
    }
}

TEST(Renderer, StylesBecomeSgr) {
    struct Case {
        uint16_t style;
        const char* sgr;
    };
    const Case cases[] = {
        {0, "\x1b[0m"},
        {ext::bold | ext::underline, "\x1b[0;1;4m"},
        {ext::faint | ext::blink | ext::reverse | ext::hidden, "\x1b[0;2;5;7;8m"},
        {1, "\x1b[0;30m"},                       // colour 0
        {2 | 5 << ext::bg_shift, "\x1b[0;31;44m"},
        {8 | 8 << ext::bg_shift, "\x1b[0;37;47m"},
        {9 | 9 << ext::bg_shift, "\x1b[0;90;100m"},  // the bright colours
        {16 | 16 << ext::bg_shift, "\x1b[0;97;107m"},
        {17 | 31 << ext::bg_shift, "\x1b[0m"},     // no such colour: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(sgr_for_style(c.style), c.sgr);
        ExtScreen s(2, 4);
        s.code(0, 1, 'a', 1, styled(c.style));
        s.ext[2] = styled(c.style);  // a blank in the style: the 16-bit cell's space
        RenderState st;
        Terminal t(2, 4, false);
        ASSERT_EQ(t.feed(render_ext(st, s, 2, 4)), "");
        EXPECT_EQ(t.sgr_at(0, 1), std::string(c.sgr) == "\x1b[0m" ? "" : c.sgr);
        EXPECT_EQ(t.sgr_at(0, 2), t.sgr_at(0, 1));
        EXPECT_EQ(t.at(0, 2), " ");
        // A word without the style bit keeps the 16-bit cell's PC colours.
        EXPECT_EQ(t.sgr_at(0, 0), "\x1b[37;40m");
    }
}

TEST(Renderer, AChangedWordRedrawsItsCell) {
    struct Case {
        const char* name;
        std::function<void(ExtScreen&)> change;
        std::string want;  // column 2 afterwards
        std::string sgr;
        int glyphs = 1;    // code points drawn
    };
    const Case cases[] = {
        {"code point", [](ExtScreen& s) { s.code(0, 2, 'b', 1, styled(0)); }, "b", ""},
        {"style", [](ExtScreen& s) { s.code(0, 2, 'a', 1, styled(ext::bold)); }, "a", "\x1b[0;1m"},
        {"mark", [](ExtScreen& s) { s.code(0, 2, 'a', 1, styled(0), 0x301); }, "a" + utf8(0x301), "", 2},
        {"the style bit", [](ExtScreen& s) { s.code(0, 2, 'a', 1, 0); }, "a", "\x1b[37;40m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtScreen s(1, 6);
        s.code(0, 2, 'a', 1, styled(0));
        RenderState st;
        Terminal t(1, 6, false);
        ASSERT_EQ(t.feed(render_ext(st, s, 1, 6)), "");
        c.change(s);
        t.glyphs = 0;
        ASSERT_EQ(t.feed(render_ext(st, s, 1, 6)), "");
        EXPECT_EQ(t.glyphs, c.glyphs);
        EXPECT_EQ(t.at(0, 2), c.want);
        EXPECT_EQ(t.sgr_at(0, 2), c.sgr);
    }
}

TEST(Renderer, AWideGlyphCutByTheWindowEdgeIsTheSubstitute) {
    ExtScreen s(2, 8);
    s.code(0, 3, 0x4E00, 2);
    RenderState st;
    Terminal t(2, 4, false);
    ASSERT_EQ(t.feed(render_ext(st, s, 2, 4)), "");
    EXPECT_EQ(t.at(0, 3), "?");
}

TEST(Renderer, ComingOrGoingWordsRedrawEverything) {
    ExtScreen s(2, 4);
    s.code(0, 0, 0x3B1);
    RenderState st;
    Terminal t(2, 4, false);
    ASSERT_EQ(t.feed(render_all(st, s, 2, 4)), "");
    EXPECT_EQ(t.at(0, 0), "?");  // the 16-bit cell alone
    ASSERT_EQ(t.feed(render_ext(st, s, 2, 4)), "");
    EXPECT_EQ(t.at(0, 0), utf8(0x3B1));
    ASSERT_EQ(t.feed(render_all(st, s, 2, 4)), "");
    EXPECT_EQ(t.at(0, 0), "?");
}

TEST(Renderer, ScrollsOfExtendedCellsGiveTheSamePicture) {
    ExtScreen s(10, 24);
    RenderState st;
    Terminal t(10, 24, false);
    ASSERT_EQ(t.feed(render_ext(st, s, 10, 24)), "");
    uint32_t seed = 777;
    auto next = [&](int n) {
        seed = seed * 1103515245 + 12345;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    const uint32_t narrow[] = {'a', 0x3B1, 0x416, 0x2500, 0xE9};
    const uint32_t wide[] = {0x4E00, 0xAC00, 0x1F600, 0x3042};
    auto scroll = [&](int top, int bottom, bool up) {
        auto move = [&](int to, int from) {
            std::copy_n(s.cells.begin() + from * s.cols, s.cols, s.cells.begin() + to * s.cols);
            std::copy_n(s.ext.begin() + from * s.cols, s.cols, s.ext.begin() + to * s.cols);
        };
        if (up)
            for (int r = top; r < bottom; ++r) move(r, r + 1);
        else
            for (int r = bottom; r > top; --r) move(r, r - 1);
        const int fresh = up ? bottom : top;
        std::fill_n(s.cells.begin() + fresh * s.cols, s.cols, 0x0720);
        std::fill_n(s.ext.begin() + fresh * s.cols, s.cols, styled(static_cast<uint16_t>(next(3) << ext::bg_shift)));
    };
    for (int round = 0; round < 200; ++round) {
        for (int change = next(3); change >= 0; --change) {
            const int kind = next(4);
            if (kind == 0) scroll(0, s.rows - 1, true);
            if (kind == 1) scroll(next(4), 5 + next(5), next(2) == 0);
            const int r = kind == 0 ? s.rows - 1 : next(s.rows);
            const uint64_t style = styled(static_cast<uint16_t>(next(4) | (next(2) ? ext::underline : 0)));
            for (int c = next(10), n = next(8); n > 0 && c < s.cols - 1; --n) {
                if (next(3) == 0) {
                    s.code(r, c, wide[next(4)], 2, style);
                    c += 2;
                } else {
                    s.code(r, c, narrow[next(5)], 1, style, next(4) == 0 ? 0x301 : 0);
                    c += 1;
                }
            }
        }
        ASSERT_EQ(t.feed(render_ext(st, s, 10, 24)), "") << "round " << round;
        RenderState fresh_state;
        Terminal fresh(10, 24, false);
        ASSERT_EQ(fresh.feed(render_ext(fresh_state, s, 10, 24)), "");
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c) {
                ASSERT_EQ(t.at(r, c), fresh.at(r, c)) << "round " << round << " at " << r << "," << c;
                ASSERT_EQ(t.sgr_at(r, c), fresh.sgr_at(r, c)) << "round " << round << " at " << r << "," << c;
            }
    }
    EXPECT_GT(t.scrolls, 20);
}
