// The shapes most control sequences have, ESC [ Pn F and ESC [ Pn ; Pn F
// with either number left out, read whole from one word after ESC [. Shared
// by the parser and the line codes' alternation of sequences and text, which
// takes them without a call; every name has internal linkage.
#pragma once
#include <cstdint>
#include <cstring>

#include "emulation/vt_parser.h"

namespace {

// The value of the n digits (0-8) in the lowest lanes of t, each lane holding
// a digit's value and the first lane the most significant one.
inline int32_t lanes_value(uint64_t t, int n) {
    if (n == 0) return 0;
    uint64_t v = t << (8 * (8 - n));  // the n lanes at the top, leading zeros below
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
    return static_cast<int32_t>(v);
}

// lanes_value with the counts nearly every parameter has, none to two
// digits, taken without its chain of multiplications.
inline int32_t short_value(uint64_t t, int n) {
    if (n > 2) [[unlikely]]
        return lanes_value(t, n);
    // Each lane the value of the two lanes ending there, one lane up, read
    // at lane n (none for n = 0): no branch on the count, as one digit or
    // two alternate at random. The lanes below n are digits, so nothing
    // carries into those read; carries from the lanes past them only go up.
    const uint64_t pairs = (((t * 10) << 8) + t) << 8;
    return static_cast<int32_t>(pairs >> (8 * n) & 0xFF);
}

// A sequence of the short shapes: its numbers, how many the registers count,
// its final byte and its length after the ESC.
struct ShortSequence {
    int32_t first = 0;
    int32_t second = 0;
    int32_t count = 0;
    int length = 0;
    unsigned final_byte = 0;
};

// Reads ESC [ Pn F or ESC [ Pn ; Pn F (a final byte F in 0x40-0x7E, seven
// digits at most to a number) from p, the byte after the ESC, when nine bytes
// can be read from there; false for any other shape (a marker, an
// intermediate, a control, a third parameter, a sequence the block cuts),
// which the parser's states then take.
[[gnu::always_inline]] inline bool read_short_sequence(const unsigned char* p, unsigned mask, ShortSequence& s) {
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return false;
    if ((p[0] & mask) != '[') return false;
    constexpr uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
    uint64_t x;
    std::memcpy(&x, p + 1, 8);
    const uint64_t t = (x & ones * mask) ^ (ones * '0');  // a digit's lane holds its value
    // Lanes that are not digits. Carries only mark lanes after a marked one
    // whose value is 0x8A or more; ';' (0x0B) carries nothing, so the lowest
    // mark after it is exact too.
    const uint64_t other = ((t + ones * (0x7F - 9)) | t) & highs;
    if (other == 0) return false;
    const int first_end = __builtin_ctzll(other) / 8;
    unsigned b = static_cast<unsigned>(t >> (8 * first_end) & 0xFF) ^ '0';
    if (b == ';') {
        const uint64_t rest = other & (other - 1);
        if (rest == 0) return false;
        const int second_end = __builtin_ctzll(rest) / 8;
        b = static_cast<unsigned>(t >> (8 * second_end) & 0xFF) ^ '0';
        if (first_end <= 2 && second_end - first_end <= 3) [[likely]] {
            // Both numbers of up to two digits from one word: each lane the
            // value of the digits up to two lanes ending there (lanes that
            // are not digits 0, so ';' ends a number), read at the lane
            // before each number's end. The marks up to the second end are
            // exact, and carries only go from those lanes up.
            const uint64_t keep = ~((other >> 7) * 0xFF);
            const uint64_t digits = t & keep;
            const uint64_t pairs = ((((digits * 10) << 8) + digits) & keep) << 8;
            s.first = static_cast<int32_t>(pairs >> (8 * first_end) & 0xFF);
            s.second = static_cast<int32_t>(pairs >> (8 * second_end) & 0xFF);
        } else {
            s.first = short_value(t, first_end);
            s.second = short_value(t >> (8 * (first_end + 1)), second_end - first_end - 1);
        }
        s.count = 2;
        s.length = second_end + 2;
    } else {
        s.first = short_value(t, first_end);
        s.second = 0;
        s.count = first_end > 0;
        s.length = first_end + 2;
    }
    s.final_byte = b;
    return b >= 0x40 && b <= 0x7E;
}

// The registers as start_control_sequence and the states leave them after
// such a sequence; those past the first two parameters are mostly 0 already.
[[gnu::always_inline]] inline void set_short_registers(const ShortSequence& s) {
    if (vt.wide_registers) {
        std::memset(vt.params + 2, 0, sizeof vt.params - 2 * sizeof vt.params[0]);
        vt.marker = 0;
        std::memset(vt.inters, 0, sizeof vt.inters);
        vt.inter_count = 0;
        vt.wide_registers = 0;
    }
    vt.params[0] = s.first;
    vt.params[1] = s.second;
    vt.param_count = s.count;
    vt.param_seen = s.count > 0;
    vt.state = vt_ground;
}

}  // namespace
