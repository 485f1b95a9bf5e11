#include "emulation/vt_parser.h"

#include <cstring>

#include "emulation/vt_actions.h"

int vt_state = 0;
int vt_pending = 0;
int kanji_in = 0;
int kana_shift = 0;

int32_t vt_params[vt_max_params] = {};
int32_t vt_param_count = 0;
int vt_param_seen = 0;
int vt_inters[vt_max_inters] = {};
int vt_inter_count = 0;

namespace {

constexpr int32_t param_limit = 2147483647;

void start_control_sequence() {
    std::memset(vt_params, 0, sizeof vt_params);
    std::memset(vt_inters, 0, sizeof vt_inters);
    vt_param_count = 0;
    vt_param_seen = 0;
    vt_inter_count = 0;
    vt_state = vt_control_sequence;
}

// Collects an intermediate; the eighth abandons the sequence so the array is
// never written past its end.
void add_intermediate(int b) {
    vt_inters[vt_inter_count] = b;
    ++vt_inter_count;
    if (vt_inter_count > vt_max_inters - 1) vt_state = vt_ground;
}

// Hosts may send any number of digits; the value saturates instead of
// overflowing, and the actions clamp it to the screen.
constexpr int32_t add_digit(int32_t p, int digit) {
    if (p < param_limit / 10) return p * 10 + digit;  // cannot overflow
    return p > (param_limit - digit) / 10 ? param_limit : p * 10 + digit;
}

void dispatch_final(int b) {
    switch (b) {
    case 'A': vt_cursor_up(); break;         // CUU
    case 'B': vt_cursor_down(); break;       // CUD
    case 'C': vt_cursor_forward(); break;    // CUF
    case 'D': vt_cursor_back(); break;       // CUB
    case 'H':                                // CUP
    case 'f': vt_cursor_position(); break;   // HVP
    case 'J': vt_erase_display(); break;     // ED
    case 'K': vt_erase_line(); break;        // EL
    case 'L': vt_insert_lines(); break;      // IL
    case 'M': vt_delete_lines(); break;      // DL
    case 'S': vt_save_cursor(); break;       // save cursor (upper case only)
    case 'h':                                // SM: modes are not kept
    case 'l': break;                         // RM
    case 'm': vt_set_attributes(); break;    // SGR
    case 'n': vt_status_report(); break;     // DSR
    case 'r': vt_set_region(); break;        // DECSTBM
    case 'u': vt_restore_cursor(); break;    // restore cursor
    default: break;                          // 's', 'E', 'G', 'P', 'c', 'g', ...
    }
}

}  // namespace

void vt_control(int b) {
    switch (b) {
    case 0x07: vt_bell(); break;             // BEL
    case 0x08: vt_backspace(); break;        // BS
    case 0x09: vt_tab(); break;              // HT
    case 0x0A: vt_index(); break;            // LF
    case 0x0D: vt_carriage_return(); break;  // CR
    case 0x0E: kana_shift = 1; break;        // SO
    case 0x0F: kana_shift = 0; break;        // SI
    case 0x1B: vt_state = vt_escape; break;  // ESC
    default: break;                          // VT, FF, CAN, SUB, DEL, NUL, ...
    }
    if (vt_state != vt_escape) vt_state = vt_ground;
}

void vt_c1(int b) {
    switch (b) {
    case 0x84: vt_index(); break;            // IND
    case 0x85: vt_index(); break;            // NEL, column kept
    case 0x8D: vt_reverse_index(); break;    // RI
    case 0x9B: start_control_sequence(); break;  // CSI
    default: break;
    }
    if (vt_state != vt_control_sequence) vt_state = vt_ground;
}

void vt_escape_byte(int b) {
    if (b < 0x20) {
        vt_control(b);
    } else if (is_intermediate(b)) {
        std::memset(vt_inters, 0, sizeof vt_inters);
        vt_inters[0] = b;
        vt_inter_count = 1;
        vt_state = vt_escape_intermediate;
    } else if (b <= 0x3F) {
        if (b == '7') vt_save_cursor();           // DECSC
        else if (b == '8') vt_restore_cursor();   // DECRC
        vt_state = vt_ground;
    } else if (b <= 0x5F) {
        vt_c1(b + 0x40);                          // IND, NEL, RI, CSI
    } else {
        vt_state = vt_ground;
        if (b == 'c') vt_full_reset();            // RIS
    }
}

void vt_intermediate_byte(int b) {
    if (b < 0x20) {
        vt_control(b);
    } else if (is_intermediate(b)) {
        add_intermediate(b);
    } else {
        // A designation: the first intermediate chooses single or double
        // bytes, the final byte whether the two-byte set can be shown.
        if (b <= 0x7F) {
            if (vt_inters[0] == '$') kanji_in = two_byte_set(static_cast<unsigned>(b));
            else if (vt_inters[0] == '(') kanji_in = kanji_none;
        }
        vt_state = vt_ground;
    }
}

void vt_sequence_byte(int b) {
    if (b < 0x20) {
        vt_control(b);
    } else if (is_intermediate(b)) {
        add_intermediate(b);  // collected; no final byte consults them
    } else if (is_digit(b)) {
        vt_param_seen = 1;
        vt_params[vt_param_count] = add_digit(vt_params[vt_param_count], b - '0');
    } else if (b == ';') {
        vt_param_seen = 1;
        ++vt_param_count;
        if (vt_param_count > vt_max_params - 1) vt_state = vt_ground;
    } else if (is_param_byte(b)) {
        vt_param_seen = 1;  // ':', '<', '=', '>', '?' change nothing else
    } else if (is_final(b)) {
        if (vt_param_seen) {
            ++vt_param_count;
            if (vt_param_count > vt_max_params - 1) vt_param_count = vt_max_params - 1;
        }
        vt_state = vt_ground;
        dispatch_final(b);
    } else {
        vt_state = vt_ground;
    }
}

namespace {

// Up to seven digits of a parameter at once, when eight bytes can be read:
// their number of digits comes from a word test and their value from a few
// multiplications, with no branch on each digit (the count of digits varies
// from one parameter to the next, so a loop over them mispredicts). Taken
// only while the parameter is 0, where leading digits change nothing else;
// seven digits cannot reach the saturation limit. Returns where the digits
// end (p itself when there are none, or eight).
inline const unsigned char* digits_at_once(const unsigned char* p, unsigned mask, int32_t* value, int* seen) {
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

// Inside a control sequence: the parameter being built, its index and the
// seen flag live in registers and are stored whenever the sequence stops
// here (end of block, final byte, or a byte vt_sequence_byte handles).
const unsigned char* sequence_run(const unsigned char* p, const unsigned char* end, unsigned mask) {
    int32_t count = vt_param_count;
    int seen = vt_param_seen;
    int32_t value = vt_params[count];
    while (p < end) {
        if (value == 0 && end - p >= 8) p = digits_at_once(p, mask, &value, &seen);
        const int b = static_cast<int>(*p++ & mask);
        if (is_digit(static_cast<unsigned>(b))) {
            value = add_digit(value, b - '0');
            seen = 1;
            continue;
        }
        if (b == ';') {
            vt_params[count] = value;
            seen = 1;
            ++count;
            if (count > vt_max_params - 1) {
                vt_param_count = count;
                vt_param_seen = seen;
                vt_state = vt_ground;  // the eighth ';' abandons the sequence
                return p;
            }
            value = vt_params[count];
            continue;
        }
        vt_params[count] = value;
        if (is_final(static_cast<unsigned>(b))) {
            if (seen) {
                ++count;
                if (count > vt_max_params - 1) count = vt_max_params - 1;
            }
            vt_param_count = count;
            vt_param_seen = seen;
            vt_state = vt_ground;
            dispatch_final(b);
            return p;
        }
        vt_param_count = count;
        vt_param_seen = seen;
        vt_sequence_byte(b);
        if (vt_state != vt_control_sequence) return p;
        count = vt_param_count;
        seen = vt_param_seen;
        value = vt_params[count];
    }
    vt_params[count] = value;
    vt_param_count = count;
    vt_param_seen = seen;
    return p;
}

}  // namespace

const unsigned char* vt_parse_run(const unsigned char* p, const unsigned char* end, unsigned mask) {
    while (p < end) {
        switch (vt_state) {
        case vt_escape: {
            const int b = static_cast<int>(*p++ & mask);
            if (b == '[') {
                start_control_sequence();  // CSI, as vt_escape_byte would through vt_c1
                p = sequence_run(p, end, mask);
            } else {
                vt_escape_byte(b);
            }
            break;
        }
        case vt_escape_intermediate: vt_intermediate_byte(static_cast<int>(*p++ & mask)); break;
        case vt_control_sequence: p = sequence_run(p, end, mask); break;
        default: return p;
        }
    }
    return p;
}

const unsigned char* vt_parse_csi(const unsigned char* p, const unsigned char* end, unsigned mask) {
    start_control_sequence();  // as vt_escape_byte takes '[' through vt_c1
    p = sequence_run(p, end, mask);
    return vt_state == vt_ground ? p : vt_parse_run(p, end, mask);
}
