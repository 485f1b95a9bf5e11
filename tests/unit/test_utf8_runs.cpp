// Received UTF-8 is decoded and written a line's worth at a time. Here that
// is checked against a plain reading, one character at a time put with
// screen_put_code_point, on random text (wide and narrow glyphs, marks,
// format characters, malformed sequences, line ends) cut into random blocks,
// over a screen whose wide glyphs the text cuts in half: cells, words,
// cursor and changed span must come out the same, in both profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/utf8.h"
#include "emulation/vt_actions.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "platform/sjis.h"
#include "platform/unicode.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

constexpr int rows = 6, cols = 17;

struct Picture {
    std::vector<uint16_t> cells;
    std::vector<uint64_t> words;
    int cursor_row, cursor_col, dirty_start, dirty_end;
};

Picture picture() {
    Picture p{{}, {}, screen.cursor_row, screen.cursor_col, screen.dirty_start, screen.dirty_end};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            p.cells.push_back(memconsole::cell(r, c));
            p.words.push_back(memconsole::ext_cell(r, c));
        }
    return p;
}

// A fresh screen with wide glyphs and marks on every row, and the cursor on
// row 1 at `col`.
void start(bool ansi, int col) {
    use_memory_screen(rows, cols, true);
    vt = VtParser{};
    utf8_emulation.reset();
    screen.styled = ansi;
    screen.current_style = ansi ? static_cast<uint16_t>(3 | ext::underline) : 0;
    for (int r = 1; r < rows; ++r) {
        screen.cursor_row = r;
        screen.cursor_col = 0;
        for (int c = 0; c + 2 <= cols; c += 3) {
            screen_put_code_point(0x4E00 + static_cast<uint32_t>(r * 20 + c), 2);
            screen_put_code_point(0x0301, 0);
            screen_put_code_point(0x3B1, 1);
        }
    }
    screen.cursor_row = 1;
    screen.cursor_col = col;
    screen_flush();
}

// One character at a time: the longest well-formed start of a sequence, or
// U+FFFD for each maximal bad part, then each as the line code shows it.
void plain_reading(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b >= 0x20 && b < 0x7F)
                screen_put_char(static_cast<uint8_t>(b));
            else
                vt_control(static_cast<int>(b));
            ++i;
            continue;
        }
        int need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
        uint32_t cp = need == 1 ? (b & 0x1F) : need == 2 ? (b & 0x0F) : (b & 0x07);
        unsigned low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80, high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        size_t k = 1;
        bool whole = need > 0;
        for (int n = 0; n < need; ++n, ++k) {
            const unsigned c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if (c < low || c > high) {
                whole = false;
                break;
            }
            cp = cp << 6 | (c & 0x3F);
            low = 0x80, high = 0xBF;
        }
        i += k;
        if (!whole) {
            screen_put_code_point(unicode::replacement, 1);
            continue;
        }
        int w = unicode::cell_width(cp);
        if (w < 0) {
            if (unicode::is_format(cp)) continue;
            cp = unicode::replacement;
            w = 1;
        }
        screen_put_code_point(cp, w);
    }
}

std::string random_text(std::mt19937& rng, int pieces) {
    static const uint32_t characters[] = {0x4E00, 0x9F8D, 0xAC00, 0x3042, 0x1F600, 0x1F64F, 0x3B1, 0x44F, 0xE9,
                                          0x2500, 0x0301, 0x0308, 0x200B, 0x200D, 0xFEFF, 0xFFFD, 0x20AC, 0x10348,
                                          0x7FF, 0x800, 0xFFFF, 0xE000, 0x0600};
    static const char* const broken[] = {"\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F",
                                         "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80",
                                         "\xF5\x80", "\xFF", "\xE4\xB8", "\xF0\x9F\x98", "\xC3", "\xE4\x0D"};
    std::string out;
    for (int n = 0; n < pieces; ++n) {
        const int kind = static_cast<int>(rng() % 12);
        if (kind < 6)
            sjis::append_utf8(out, characters[rng() % std::size(characters)]);
        else if (kind < 8)
            out += static_cast<char>(0x20 + rng() % 0x5F);
        else if (kind < 10)
            out += broken[rng() % std::size(broken)];
        else
            out += kind == 10 ? "\r" : "\n";
    }
    return out;
}

// The text from column `col`, received in blocks of 1 to `limit` bytes at
// random, leaves the cells, words, cursor and changed span that a plain
// reading of one character at a time leaves.
void expect_blocks_as_plain(std::mt19937& rng, const std::string& text, bool ansi, int col, size_t limit) {
    start(ansi, col);
    plain_reading(text);
    const Picture want = picture();
    start(ansi, col);
    for (size_t at = 0; at < text.size();) {
        const size_t n = std::min<size_t>(text.size() - at, 1 + rng() % limit);
        utf8_emulation.receive(reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(n));
        at += n;
    }
    const Picture got = picture();
    ASSERT_EQ(got.cells, want.cells);
    ASSERT_EQ(got.words, want.words);
    ASSERT_EQ(got.cursor_row, want.cursor_row);
    ASSERT_EQ(got.cursor_col, want.cursor_col);
    ASSERT_EQ(got.dirty_start, want.dirty_start);
    ASSERT_EQ(got.dirty_end, want.dirty_end);
}

TEST(Utf8Runs, LineWritesMatchAPlainReading) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 2000; ++round) {
        const bool ansi = round % 2 == 1;
        const int col = static_cast<int>(rng() % cols);
        // Ending with a control, as no character waits for the next block then.
        const std::string text = random_text(rng, 1 + static_cast<int>(rng() % 40)) + "\r";
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) + " bytes from column " +
                     std::to_string(col));
        ASSERT_NO_FATAL_FAILURE(expect_blocks_as_plain(rng, text, ansi, col, 9));
    }
    screen_state_reset();
    console_use_ext(false);
}

// Long blocks, so that whole lines of text go through the line writer in one
// step: marks after wide and narrow glyphs, four-byte characters whose width
// is asked for the first time and again, runs that end at the line's end.
// Rounds of text from make_text(rng, round), alternately in each profile,
// from a column at random, received in blocks of up to each limit in turn.
template <typename MakeText>
void rounds_as_plain(unsigned seed, std::initializer_list<size_t> block_limits, int rounds, MakeText make_text) {
    std::mt19937 rng(seed);
    for (const size_t limit : block_limits) {
        for (int round = 0; round < rounds; ++round) {
            const bool ansi = round % 2 == 1;
            const int col = static_cast<int>(rng() % cols);
            const std::string text = make_text(rng, round);
            SCOPED_TRACE("blocks up to " + std::to_string(limit) + ", round " + std::to_string(round) + ", " +
                         std::to_string(text.size()) + " bytes from column " + std::to_string(col));
            ASSERT_NO_FATAL_FAILURE(expect_blocks_as_plain(rng, text, ansi, col, limit));
        }
    }
    screen_state_reset();
    console_use_ext(false);
}

TEST(Utf8Runs, LongBlocksMatchAPlainReading) {
    rounds_as_plain(77, {64, 4096}, 600, [](std::mt19937& rng, int round) {
        std::string text = random_text(rng, 1 + static_cast<int>(rng() % 80));
        // A fresh four-byte character now and then: its width is not yet kept.
        if (round % 5 == 0) sjis::append_utf8(text, 0x20000 + static_cast<uint32_t>(rng() % 0x1000));
        return text + "\r";
    });
}

// Words of one script each, as text in several scripts comes: runs of
// characters of one length and width with a space after each, marks after
// narrow letters, and now and then, inside a word, something of the same
// length or lead that ends its run (a mark, an overlong form, a surrogate, a
// character without a glyph, a wide one among narrow ones and the other way
// round, a character cut short, one past the planes whose widths are kept).
std::string word_text(std::mt19937& rng, int words) {
    struct Script {
        uint32_t first, last;
    };
    static const Script scripts[] = {{'a', 'z'},         {0xE0, 0xFF},     {0x3B1, 0x3C9},
                                     {0x430, 0x44F},     {0x2500, 0x257F}, {0x4E00, 0x9FA0},
                                     {0x3041, 0x3093},   {0xAC00, 0xD7A0}, {0x1F600, 0x1F64F}};
    static const char* const intruders[] = {
        "\xCC\x81",         "\xC1\xBF",         "\xC0\x80",     "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xF0\x8F\xBF\xBF", "\xD8\x80",         "\xCD\xB8",     "\xE2\x80\x8B", "\xEF\xBF\xBF",
        "\xE4\xB8",         "\xF0\x9F\x98",     "\xE2\x83\x90", "\xE3\x80\x80", "\xC3\xA9",
        "\xF0\xA0\x80\x80", "\xF4\x90\x80\x80", "\xF1\x80\x80\x80", "\xE2\x94\x80", "\xF0\x9F\x98\x80"};
    std::string out;
    for (int n = 0; n < words; ++n) {
        const Script& s = scripts[rng() % std::size(scripts)];
        const int length = 1 + static_cast<int>(rng() % 9);
        for (int k = 0; k < length; ++k) {
            if (rng() % 8 == 0) {
                out += intruders[rng() % std::size(intruders)];
                continue;
            }
            const uint32_t cp = s.first + static_cast<uint32_t>(rng() % (s.last - s.first + 1));
            sjis::append_utf8(out, cp);
            if (unicode::cell_width(cp) == 1 && rng() % 6 == 0)
                sjis::append_utf8(out, 0x300 + static_cast<uint32_t>(rng() % 0x20));
        }
        const int end = static_cast<int>(rng() % 16);
        out += end < 12 ? " " : end == 12 ? "" : end == 13 ? "  " : end == 14 ? "\r\n" : "\t";
    }
    return out;
}

TEST(Utf8Runs, WordsOfOneScriptMatchAPlainReading) {
    rounds_as_plain(4242, {16, 4096}, 1500, [](std::mt19937& rng, int) {
        return word_text(rng, 1 + static_cast<int>(rng() % 12)) + "\r";
    });
}

}  // namespace
