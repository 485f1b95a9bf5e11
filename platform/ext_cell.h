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

// n words of one value from `words`, two per store: up to eight with four
// stores that may overlap (most fills are a short run), more eight a step
// with the last eight stored over the end.
inline void ext_fill(ExtCell* words, size_t n, ExtCell word) {
    typedef ExtCell Words2 __attribute__((vector_size(16)));
    const Words2 two = {word, word};
    auto put = [&two](ExtCell* at) { std::memcpy(at, &two, sizeof two); };
    if (n < 4) {
        if (n >= 2) {
            put(words);
            put(words + n - 2);
        } else if (n == 1) {
            words[0] = word;
        }
        return;
    }
    if (n <= 8) {
        put(words);
        put(words + 2);
        put(words + n - 4);
        put(words + n - 2);
        return;
    }
    for (size_t i = 0; i + 8 < n; i += 8) {
        put(words + i);
        put(words + i + 2);
        put(words + i + 4);
        put(words + i + 6);
    }
    ExtCell* const tail = words + n - 8;
    put(tail);
    put(tail + 2);
    put(tail + 4);
    put(tail + 6);
}
