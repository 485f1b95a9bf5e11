// The VT100 parser: one function per state, the final bytes and controls
// dispatched to the table of actions in use with their parameters.
#include "emulation/vt_parser.h"

#include <cstring>

VtParser vt;

namespace {

using Byte = unsigned char;

constexpr int32_t param_limit = 2147483647;

void start_control_sequence() {
    std::memset(vt.params, 0, sizeof vt.params);
    std::memset(vt.inters, 0, sizeof vt.inters);
    vt.param_count = 0;
    vt.param_seen = 0;
    vt.inter_count = 0;
    vt.state = vt_control_sequence;
}

// Collects an intermediate; the eighth abandons the sequence so the array is
// never written past its end.
void add_intermediate(int b) {
    vt.inters[vt.inter_count] = b;
    ++vt.inter_count;
    if (vt.inter_count > vt_max_inters - 1) vt.state = vt_ground;
}

// Hosts may send any number of digits; the value saturates instead of
// overflowing, and the actions clamp it to the screen.
constexpr int32_t add_digit(int32_t p, int digit) {
    if (p < param_limit / 10) return p * 10 + digit;  // cannot overflow
    return p > (param_limit - digit) / 10 ? param_limit : p * 10 + digit;
}

// The final byte of a control sequence, with the parameters collected.
void dispatch_final(int b) {
    const VtActions& a = *vt.actions;
    const int32_t* p = vt.params;
    switch (b) {
    case 'A': a.cursor_up(p[0]); break;                    // CUU
    case 'B': a.cursor_down(p[0]); break;                  // CUD
    case 'C': a.cursor_forward(p[0]); break;               // CUF
    case 'D': a.cursor_back(p[0]); break;                  // CUB
    case 'H':                                              // CUP
    case 'f': a.cursor_position(p[0], p[1]); break;        // HVP
    case 'J': a.erase_display(p[0]); break;                // ED
    case 'K': a.erase_line(p[0]); break;                   // EL
    case 'L': a.insert_lines(p[0]); break;                 // IL
    case 'M': a.delete_lines(p[0]); break;                 // DL
    case 'S': a.save_cursor(); break;                      // save cursor (upper case only)
    case 'h':                                              // SM: modes are not kept
    case 'l': break;                                       // RM
    case 'm': a.set_attributes(p, vt.param_count); break;  // SGR
    case 'n': a.status_report(p[0]); break;                // DSR
    case 'r': a.set_region(p[0], p[1]); break;             // DECSTBM
    case 'u': a.restore_cursor(); break;                   // restore cursor
    default: break;                                        // 's', 'E', 'G', 'P', 'c', 'g', ...
    }
}

// The final byte of a designation: the first intermediate chooses single or
// double bytes, the final byte whether the two-byte set can be shown.
inline void designate(int first, int final_byte) {
    if (first == '$') vt.kanji_in = two_byte_set(static_cast<unsigned>(final_byte));
    else if (first == '(') vt.kanji_in = kanji_none;
}

void start_intermediates(int b) {
    std::memset(vt.inters, 0, sizeof vt.inters);
    vt.inters[0] = b;
    vt.inter_count = 1;
}

// State 1: the byte at p, after ESC; returns the byte after it. Kept out of
// line, so that the common steps in escape_run need no registers saved.
[[gnu::noinline]] const Byte* escape_byte(const Byte* p, unsigned mask) {
    const int b = static_cast<int>(*p & mask);
    vt.state = vt_escape;
    if (b < 0x20) {
        vt_control(b);
    } else if (is_intermediate(b)) {
        start_intermediates(b);
        vt.state = vt_escape_intermediate;
    } else if (b <= 0x3F) {
        if (b == '7') vt.actions->save_cursor();          // DECSC
        else if (b == '8') vt.actions->restore_cursor();  // DECRC
        vt.state = vt_ground;
    } else if (b <= 0x5F) {
        vt_c1(b + 0x40);                                  // IND, NEL, RI, CSI
    } else {
        vt.state = vt_ground;
        if (b == 'c') vt.actions->full_reset();           // RIS
    }
    return p + 1;
}

// State 2: after ESC and an intermediate.
void intermediate_byte(int b) {
    if (b < 0x20) {
        vt_control(b);
    } else if (is_intermediate(b)) {
        add_intermediate(b);
    } else {
        if (b <= 0x7F) designate(vt.inters[0], b);
        vt.state = vt_ground;
    }
}

// Up to seven digits of a parameter at once, when eight bytes can be read:
// their number of digits comes from a word test and their value from a few
// multiplications, with no branch on each digit (the count of digits varies
// from one parameter to the next, so a loop over them mispredicts). Taken
// only while the parameter is 0, where leading digits change nothing else;
// seven digits cannot reach the saturation limit. Returns where the digits
// end (p itself when there are none, or eight).
inline const Byte* digits_at_once(const Byte* p, unsigned mask, int32_t* value, int* seen) {
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return p;
    constexpr uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
    uint64_t x;
    std::memcpy(&x, p, 8);
    const uint64_t t = (x & ones * mask) ^ (ones * '0');  // a digit's lane holds its value
    // Lanes above 9; carries only mark lanes after a marked one, so the
    // lowest mark is exact.
    const uint64_t other = ((t + ones * (0x7F - 9)) | t) & highs;
    if (other == 0) return p;
    const int n = __builtin_ctzll(other) / 8;
    if (n == 0) return p;
    // The n digits, first digit highest, as an eight-digit number with
    // leading zeros, folded pairwise.
    uint64_t v = t << (8 * (8 - n));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
    *value = static_cast<int32_t>(v);
    *seen = 1;
    return p + n;
}

// State 3, inside a control sequence, for as long as it lasts. The parameter
// being built, its index and the seen flag live in registers and are stored
// whenever the sequence stops here (end of block, final byte, or a byte that
// ends or abandons it).
const Byte* sequence_run(const Byte* p, const Byte* end, unsigned mask) {
    int32_t count = vt.param_count;
    int seen = vt.param_seen;
    int32_t value = vt.params[count];
    while (p < end) {
        if (value == 0 && end - p >= 8) p = digits_at_once(p, mask, &value, &seen);
        const unsigned b = *p++ & mask;
        if (is_digit(b)) {
            value = add_digit(value, static_cast<int>(b - '0'));
            seen = 1;
            continue;
        }
        if (b == ';') {
            vt.params[count] = value;
            seen = 1;
            ++count;
            if (count > vt_max_params - 1) {
                vt.param_count = count;
                vt.param_seen = seen;
                vt.state = vt_ground;  // the eighth ';' abandons the sequence
                return p;
            }
            value = vt.params[count];
            continue;
        }
        vt.params[count] = value;
        if (is_final(b)) {
            if (seen) {
                ++count;
                if (count > vt_max_params - 1) count = vt_max_params - 1;
            }
            vt.param_count = count;
            vt.param_seen = seen;
            vt.state = vt_ground;
            dispatch_final(static_cast<int>(b));
            return p;
        }
        if (is_param_byte(b)) {
            seen = 1;  // ':', '<', '=', '>', '?' change nothing else
            continue;
        }
        vt.param_count = count;
        vt.param_seen = seen;
        if (b < 0x20)
            vt_control(static_cast<int>(b));  // ends the sequence unless it is ESC
        else if (is_intermediate(b))
            add_intermediate(static_cast<int>(b));  // collected; no final byte consults them
        else
            vt.state = vt_ground;  // 0x80-0xFF
        if (vt.state != vt_control_sequence) return p;
    }
    vt.params[count] = value;
    vt.param_count = count;
    vt.param_seen = seen;
    return p;
}

// State 1 over a block: ESC [ goes straight on into the control sequence,
// and a whole designation of the line's codes (ESC $ B, ESC ( B) is taken in
// one step, as escape_byte and intermediate_byte would take it.
inline const Byte* escape_run(const Byte* p, const Byte* end, unsigned mask) {
    const int b = static_cast<int>(*p & mask);
    if (b == '[') {
        start_control_sequence();  // CSI, as escape_byte would through vt_c1
        return sequence_run(p + 1, end, mask);
    }
    if ((b == '$' || b == '(') && end - p >= 2) {
        const int f = static_cast<int>(p[1] & mask);
        if (f >= 0x30 && f <= 0x7F) {
            start_intermediates(b);
            designate(b, f);
            vt.state = vt_ground;
            return p + 2;
        }
    }
    return escape_byte(p, mask);
}

}  // namespace

void vt_control(int b) {
    const VtActions& a = *vt.actions;
    switch (b) {
    case 0x07: a.bell(); break;                  // BEL
    case 0x08: a.backspace(); break;             // BS
    case 0x09: a.tab(); break;                   // HT
    case 0x0A: a.index(); break;                 // LF
    case 0x0D: a.carriage_return(); break;       // CR
    case 0x0E: vt.kana_shift = 1; break;         // SO
    case 0x0F: vt.kana_shift = 0; break;         // SI
    case 0x1B: vt.state = vt_escape; break;      // ESC
    default: break;                              // VT, FF, CAN, SUB, DEL, NUL, ...
    }
    if (vt.state != vt_escape) vt.state = vt_ground;
}

void vt_c1(int b) {
    switch (b) {
    case 0x84: vt.actions->index(); break;          // IND
    case 0x85: vt.actions->index(); break;          // NEL, column kept
    case 0x8D: vt.actions->reverse_index(); break;  // RI
    case 0x9B: start_control_sequence(); break;     // CSI
    default: break;
    }
    if (vt.state != vt_control_sequence) vt.state = vt_ground;
}

const unsigned char* vt_parse_run(const unsigned char* p, const unsigned char* end, unsigned mask) {
    while (p < end) {
        switch (vt.state) {
        case vt_escape: p = escape_run(p, end, mask); break;
        case vt_escape_intermediate: intermediate_byte(static_cast<int>(*p++ & mask)); break;
        case vt_control_sequence: p = sequence_run(p, end, mask); break;
        default: return p;
        }
    }
    return p;
}

const unsigned char* vt_parse_escape(const unsigned char* p, const unsigned char* end, unsigned mask) {
    if (p < end) return escape_run(p, end, mask);
    vt.state = vt_escape;
    return p;
}
