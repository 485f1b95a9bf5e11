// Shift-JIS (code page 932) as the console cells hold it, to and from Unicode.
// The tables are built once, on first use, from the system's converter.
#pragma once
#include <cstdint>
#include <string>

namespace sjis {

constexpr bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_trail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
constexpr bool is_half_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// Code point of a one-byte cell that can be drawn as it is (printable ASCII,
// half-width katakana); 0 for anything else.
constexpr uint32_t single_to_unicode(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return b;
    if (is_half_kana(b)) return 0xFF61 + (b - 0xA1);
    return 0;
}

// Code point of a lead/trail pair; 0 when the pair has no character.
uint32_t pair_to_unicode(uint8_t lead, uint8_t trail);

// Shift-JIS for a code point: 0x00XX for one byte, 0xXXYY for a pair, -1 when
// code page 932 has no such character. Characters with a second form in
// Unicode (U+301C and U+FF5E, U+2212 and U+FF0D, ...) give the same pair.
int from_unicode(uint32_t code_point);

void append_utf8(std::string& out, uint32_t code_point);

}  // namespace sjis
