// What a code point is on the screen, from utf8proc's tables: how many cells
// it takes, and whether every terminal agrees on that.
#pragma once
#include <cstdint>

namespace unicode {

constexpr uint32_t max_code_point = 0x10FFFF;
constexpr uint32_t replacement = 0xFFFD;

// Cells a character takes: 2 for East Asian wide and emoji presentation, 1,
// 0 for a combining mark (it joins the character before it), -1 for what
// has no glyph of its own: controls, unassigned code points (FFFE and FFFF
// among them), surrogates, line and paragraph separators, format characters
// and anything past max_code_point.
int cell_width(uint32_t cp);
// cell_width of every code point below 0x10000, as one table.
const int8_t* bmp_widths();
// A format character (zero-width joiner and space, bidirectional marks and
// overrides, the byte order mark, the soft hyphen): no glyph, and nothing a
// terminal should be given.
bool is_format(uint32_t cp);
// Narrow on every terminal, whatever its locale: printable ASCII and the
// half-width forms. Other narrow characters are of ambiguous width on some.
constexpr bool surely_narrow(uint32_t cp) {
    return (cp >= 0x20 && cp < 0x7F) || (cp >= 0xFF61 && cp <= 0xFFDC) || (cp >= 0xFFE8 && cp <= 0xFFEE);
}

}  // namespace unicode
