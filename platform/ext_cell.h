// The layout of an extended cell word, shared by the screen that writes the
// words and the renderer that draws them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Extended cells, kept only when the -ansi profile or the UTF-8 line code asks
// for them: beside each 16-bit cell of the console's buffer one ExtCell word
// with the character as a code point, its place in a wide character, one
// combining mark and the ANSI style. Without them screen.ext is null and
// every cell is the 16-bit cell alone.
using ExtCell = uint64_t;
namespace ext {
constexpr ExtCell code_mask = 0x1FFFFF;          // code point; 0: the 16-bit cell's own character
constexpr int role_shift = 21;                   // 2 bits: how the cell takes part in a glyph
constexpr ExtCell role_mask = ExtCell{3} << role_shift;
constexpr ExtCell role_single = 0;
constexpr ExtCell role_wide_left = ExtCell{1} << role_shift;   // first column of a two-column glyph
constexpr ExtCell role_wide_right = ExtCell{2} << role_shift;  // its second column
constexpr int mark_shift = 24;                   // one combining mark joined to the character
constexpr ExtCell mark_mask = ExtCell{0x1FFFFF} << mark_shift;
constexpr int style_shift = 48;                  // the cell's Style, 16 bits
// Style bits: foreground and background 0 for the user's terminal's default,
// 1 + n for colour n (0-7 the normal, 8-15 the bright colours, ANSI order).
constexpr uint16_t fg_mask = 0x001F;
constexpr int bg_shift = 5;
constexpr uint16_t bg_mask = 0x03E0;
constexpr uint16_t bold = 1 << 10;
constexpr uint16_t faint = 1 << 11;
constexpr uint16_t underline = 1 << 12;
constexpr uint16_t blink = 1 << 13;
constexpr uint16_t reverse = 1 << 14;
constexpr uint16_t hidden = 1 << 15;
constexpr uint16_t style_of(ExtCell c) { return static_cast<uint16_t>(c >> style_shift); }
constexpr uint32_t code_of(ExtCell c) { return static_cast<uint32_t>(c & code_mask); }
// Whether the style rules the cell's look. A word without it (0 above all,
// what every write through the console's 16-bit calls leaves: the title, the
// message line, the panels) shows the 16-bit cell's PC attribute as without
// extended cells, so style 0 with this bit is the user's own default colours
// and style 0 without it is "the PC colours of the 16-bit cell". In the
// profile whose cells carry it, the console holds every word with this bit
// flipped (console_ext_flip), so that text and blanks in the default style
// are held as 0 there as well.
constexpr ExtCell styled = ExtCell{1} << 45;
constexpr uint32_t mark_of(ExtCell c) { return static_cast<uint32_t>((c & mark_mask) >> mark_shift); }
constexpr ExtCell role_of(ExtCell c) { return c & role_mask; }
}  // namespace ext

namespace ext_detail {
// StorePlaces<W>[n][i]: where the i-th of eight stores of W items goes in a
// fill of n items, W <= n <= 8W: W*i, or the last store's place n - W, so
// that the stores past the end fall on the last one.
template <int W>
struct StorePlaces {
    uint8_t at[8 * W + 1][8];
    constexpr StorePlaces() : at{} {
        for (int n = W; n <= 8 * W; ++n)
            for (int i = 0; i < 8; ++i) at[n][i] = static_cast<uint8_t>(W * i < n - W ? W * i : n - W);
    }
    constexpr const uint8_t* operator[](size_t n) const { return at[n]; }
};
inline constexpr StorePlaces<2> pair_places{};
inline constexpr StorePlaces<8> eight_places{};
}  // namespace ext_detail

// n words of one value from `words`, two per store, with no branch on n
// within a size class (the lengths of text runs and erases vary at random):
// up to sixteen as eight pairs whose places past the end fall on the last
// pair, up to thirty-two as sixteen from the start and sixteen to the end,
// more sixteen a step with the last sixteen stored over the end.
inline void ext_fill(ExtCell* words, size_t n, ExtCell word) {
    typedef ExtCell Words2 __attribute__((vector_size(16)));
    const Words2 two = {word, word};
    auto put = [&two](ExtCell* at) { std::memcpy(at, &two, sizeof two); };
    if (n < 2) {
        if (n == 1) words[0] = word;
        return;
    }
    if (n <= 16) {
        // The places from a table: a compare on each would be a branch.
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) put(words + ext_detail::pair_places[n][i]);
        return;
    }
    auto put16 = [&put](ExtCell* at) {
#pragma GCC unroll 8
        for (int i = 0; i < 16; i += 2) put(at + i);
    };
    if (n <= 32) {
        put16(words);
        put16(words + n - 16);
        return;
    }
    for (size_t i = 0; i + 16 < n; i += 16) put16(words + i);
    put16(words + n - 16);
}

// n 16-bit cells of one value, as ext_fill fills words: eight a store, with
// no branch on n from eight to sixty-four (an erase to the end of a line has
// any length), below eight two overlapping stores, more sixty-four a step
// with the last sixty-four stored over the end.
inline void cell_fill(uint16_t* cells, size_t n, uint16_t cell) {
    typedef uint16_t Cells8 __attribute__((vector_size(16)));
    const Cells8 eight = {cell, cell, cell, cell, cell, cell, cell, cell};
    auto put = [&eight](uint16_t* at) { std::memcpy(at, &eight, sizeof eight); };
    if (n < 8) {
        if (n >= 4) {
            std::memcpy(cells, &eight, 8);
            std::memcpy(cells + n - 4, &eight, 8);
        } else {
            for (size_t i = 0; i < n; ++i) cells[i] = cell;
        }
        return;
    }
    if (n <= 64) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) put(cells + ext_detail::eight_places[n][i]);
        return;
    }
    auto put64 = [&put](uint16_t* at) {
#pragma GCC unroll 8
        for (int i = 0; i < 64; i += 8) put(at + i);
    };
    for (size_t i = 0; i + 64 < n; i += 64) put64(cells + i);
    put64(cells + n - 64);
}
