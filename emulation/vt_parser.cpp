// The VT100 parser: one function per state, the final bytes and controls
// dispatched to the table of actions in use with their parameters.
#include "emulation/vt_parser.h"

#include "emulation/short_sequence.h"

#include <algorithm>
#include <cstring>

VtParser vt;

namespace {

using Byte = unsigned char;

constexpr int32_t param_limit = 2147483647;

// All the registers, also those the VT100 profile never reaches (they stay
// 0 there): a clear of fixed size is a few wide stores, one that depends on
// the profile a string instruction.
inline void start_control_sequence() {
    std::memset(vt.params, 0, sizeof vt.params);
    vt.marker = 0;
    std::memset(vt.inters, 0, sizeof vt.inters);
    vt.param_count = 0;
    vt.param_seen = 0;
    vt.inter_count = 0;
    vt.state = vt_control_sequence;
    vt.wide_registers = 1;  // the states may fill any of them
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

void dispatch_plain(int b, const int32_t* p, int n);

// -ansi: the final byte of a control sequence. A sequence with a private
// marker or intermediates is one of the few that take them, or ignored.
void dispatch_ansi(int b) {
    const VtActions& a = *vt.actions;
    const int32_t* p = vt.params;
    const int n = vt.param_count;
    if ((vt.marker | vt.inter_count) == 0) {
        dispatch_plain(b, p, n);
        return;
    }
    if (vt.marker == 1) return;
    if (vt.inter_count > 0) {
        if (vt.inter_count == 1 && vt.inters[0] == '!' && b == 'p' && vt.marker == 0) a.soft_reset();  // DECSTR
        return;
    }
    if (vt.marker == '?') {
        if (b == 'h' || b == 'l') a.set_modes('?', p, n, b == 'h');  // DECSET, DECRST
        return;
    }
    // Any other marker: secondary DA ('>' c) and the rest have no answer on
    // a VT100.
}

// -ansi: a control sequence without marker or intermediates.
void dispatch_plain(int b, const int32_t* p, int n) {
    const VtActions& a = *vt.actions;
    switch (b) {
    case '@': a.insert_chars(p[0]); break;             // ICH
    case 'A': a.cursor_up(p[0]); break;                // CUU
    case 'B': a.cursor_down(p[0]); break;              // CUD
    case 'C': a.cursor_forward(p[0]); break;           // CUF
    case 'D': a.cursor_back(p[0]); break;              // CUB
    case 'E': a.cursor_next_line(p[0]); break;         // CNL
    case 'F': a.cursor_previous_line(p[0]); break;     // CPL
    case 'G':                                          // CHA
    case '`': a.cursor_column(p[0]); break;            // HPA
    case 'H':                                          // CUP
    case 'f': a.cursor_position(p[0], p[1]); break;    // HVP
    case 'I': a.tab_forward(p[0]); break;              // CHT
    case 'J': a.erase_display(p[0]); break;            // ED
    case 'K': a.erase_line(p[0]); break;               // EL
    case 'L': a.insert_lines(p[0]); break;             // IL
    case 'M': a.delete_lines(p[0]); break;             // DL
    case 'P': a.delete_chars(p[0]); break;             // DCH
    case 'S': a.scroll_up(p[0]); break;                // SU
    case 'T': if (n <= 1) a.scroll_down(p[0]); break;  // SD (more parameters: mouse tracking)
    case 'X': a.erase_chars(p[0]); break;              // ECH
    case 'Z': a.tab_back(p[0]); break;                 // CBT
    case 'a': a.cursor_forward(p[0]); break;           // HPR
    case 'b': a.repeat_char(p[0]); break;              // REP
    case 'c': a.device_attributes(p[0]); break;        // DA
    case 'd': a.cursor_line(p[0]); break;              // VPA
    case 'e': a.cursor_down(p[0]); break;              // VPR
    case 'g': a.clear_tabs(p[0]); break;               // TBC
    case 'h': a.set_modes(0, p, n, 1); break;          // SM
    case 'l': a.set_modes(0, p, n, 0); break;          // RM
    case 'm': a.set_attributes(p, n); break;           // SGR
    case 'n': a.status_report(p[0]); break;            // DSR
    case 'r': a.set_region(p[0], p[1]); break;         // DECSTBM
    case 's': a.save_cursor(); break;                  // SCOSC
    case 'u': a.restore_cursor(); break;               // SCORC
    default: break;
    }
}

void dispatch_vt100(int b);

// The final byte of a control sequence, with the parameters collected.
void dispatch_final(int b) {
    if (vt.profile != vt_profile_vt100) dispatch_ansi(b);
    else dispatch_vt100(b);
}

// The VT100 profile: the final bytes the default keeps.
void dispatch_vt100(int b) {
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
    // A select, not a branch: the two designations alternate around every
    // word of text in the JIS codes.
    vt.kanji_in = first == '$'   ? two_byte_set(static_cast<unsigned>(final_byte))
                  : first == '(' ? kanji_none
                                 : vt.kanji_in;
    if (vt.profile != vt_profile_vt100) {
        if (first == '(' || first == ')') vt.actions->designate_charset(first, final_byte);
        else if (first == '#' && final_byte == '8') vt.actions->screen_alignment();  // DECALN
    }
}

void start_intermediates(int b) {
    vt.wide_registers = 1;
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
        vt.state = vt_ground;
        if (b == '7') vt.actions->save_cursor();          // DECSC
        else if (b == '8') vt.actions->restore_cursor();  // DECRC
        else if (vt.profile == vt_profile_vt100) {
        } else if (b == '=') vt.actions->keypad_mode(1);  // DECKPAM
        else if (b == '>') vt.actions->keypad_mode(0);    // DECKPNM
    } else if (b <= 0x5F) {
        vt_c1(b + 0x40);                                  // IND, NEL, RI, CSI
    } else if (b == 0x7F && vt.profile != vt_profile_vt100) {
        // DEL is ignored inside a sequence.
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
    } else if (b == 0x7F && vt.profile != vt_profile_vt100) {
        // DEL is ignored inside a sequence.
    } else {
        vt.state = vt_ground;
        if (b <= 0x7F) designate(vt.inters[0], b);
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
[[gnu::noinline]] const Byte* sequence_bytes(const Byte* p, const Byte* end, unsigned mask, int32_t count, int seen,
                                             int32_t value);

const Byte* sequence_run(const Byte* p, const Byte* end, unsigned mask) {
    int32_t count = vt.param_count;
    int seen = vt.param_seen;
    int32_t value = vt.params[count];
    // The common shape first, one parameter per step while eight bytes can be
    // read: up to seven digits found and valued at once, then the byte after
    // them taken from the same word, ';' going on to the next parameter and a
    // final byte ending the sequence. Anything else (a marker, an
    // intermediate, a control, DEL, a longer parameter, a sixth ';') is left
    // to the byte loop below, from the byte where the shape ends; what is
    // taken here is taken exactly as that loop takes it.
    if (value == 0 && count < vt_max_params - 2 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        constexpr uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
        while (end - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            const uint64_t t = (x & ones * mask) ^ (ones * '0');  // a digit's lane holds its value
            const uint64_t other = ((t + ones * (0x7F - 9)) | t) & highs;
            if (other == 0) break;
            const int n = __builtin_ctzll(other) / 8;
            const unsigned b = static_cast<unsigned>(t >> (8 * n) & 0xFF) ^ '0';
            if (n > 0) {
                uint64_t v = t << (8 * (8 - n));
                v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
                v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
                v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
                value = static_cast<int32_t>(v);
                seen = 1;
            }
            if (b == ';' && count < vt_max_params - 2) {
                vt.params[count] = value;
                ++count;
                value = 0;
                seen = 1;
                p += n + 1;
                continue;
            }
            if (b < 0x40 || b > 0x7E) {
                p += n;
                break;
            }
            // A final byte; count + seen stays within the VT100 profile's limit.
            vt.params[count] = value;
            vt.param_count = count + seen;
            vt.param_seen = seen;
            vt.state = vt_ground;
            dispatch_final(static_cast<int>(b));
            return p + n + 1;
        }
    }
    return sequence_bytes(p, end, mask, count, seen, value);
}

// The rest of a control sequence a byte at a time, from the registers count,
// seen and value.
const Byte* sequence_bytes(const Byte* p, const Byte* end, unsigned mask, int32_t count, int seen, int32_t value) {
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
                if (vt.profile == vt_profile_vt100) {
                    vt.param_count = count;
                    vt.param_seen = seen;
                    vt.state = vt_ground;  // the eighth ';' abandons the sequence
                    return p;
                }
                // -ansi: parameters past those kept all go into the last slot.
                if (count >= vt_ansi_params) {
                    count = vt_ansi_params;
                    vt.params[count] = 0;
                }
            }
            value = vt.params[count];
            continue;
        }
        vt.params[count] = value;
        if (is_final(b)) {
            if (b == 0x7F && vt.profile != vt_profile_vt100) continue;  // DEL is ignored
            if (seen) {
                ++count;
                if (count > vt_max_params - 1)
                    count = vt.profile == vt_profile_vt100 ? vt_max_params - 1 : std::min(count, vt_ansi_params);
            }
            vt.param_count = count;
            vt.param_seen = seen;
            vt.state = vt_ground;
            dispatch_final(static_cast<int>(b));
            return p;
        }
        if (is_param_byte(b)) {
            if (vt.profile != vt_profile_vt100) {
                if (b == ':') {
                    // -ansi: a sub-parameter counts as the next parameter.
                    vt.params[count] = value;
                    if (count < vt_ansi_params) ++count;
                    if (count == vt_ansi_params) vt.params[count] = 0;
                    value = vt.params[count];
                    seen = 1;
                    continue;
                }
                // A private marker leads the sequence; anywhere else it spoils it.
                const bool first = count == 0 && value == 0 && seen == 0 && vt.marker == 0;
                vt.marker = first ? static_cast<int>(b) : 1;
            }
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

// The short shapes (short_sequence.h) taken whole, dispatched as the states
// would dispatch them; returns the byte after the sequence, or nullptr for
// another shape, which is then left to the states.
inline const Byte* short_sequence(const Byte* p, unsigned mask) {
    ShortSequence s;
    if (!read_short_sequence(p, mask, s)) return nullptr;
    set_short_registers(s);
    // CUP, most of the sequences on a screen being redrawn, in both profiles.
    if (s.final_byte == 'H') vt.actions->cursor_position(s.first, s.second);
    else vt_dispatch_short(static_cast<int>(s.final_byte));
    return p + s.length;
}

// The byte after ESC $ or ESC ( that ends the designation at once: -ansi
// reads past a DEL there, so DEL is not a final byte in that profile.
inline bool is_designation_final(int f) {
    return f >= 0x30 && (f <= 0x7E || (f == 0x7F && vt.profile == vt_profile_vt100));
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
        if (is_designation_final(f)) {
            start_intermediates(b);
            designate(b, f);
            vt.state = vt_ground;
            return p + 2;
        }
    }
    return escape_byte(p, mask);
}

// -ansi: SO or SI inside a sequence, or a cursor move, may have set the
// hook; the line code's ground routine must stop for it.
inline const Byte* stop_for_hook(const Byte* p) {
    if (vt.print_hook && vt.state == vt_ground) vt.state = vt_print_hooked;
    return p;
}

// ESC met in the ground state, p at the '[' after it.
[[gnu::noinline]] const Byte* control_sequence_at(const Byte* p, const Byte* end, unsigned mask) {
    if (end - p >= 9) {
        const Byte* q = short_sequence(p, mask);
        if (q != nullptr) return stop_for_hook(q);
    }
    return stop_for_hook(escape_run(p, end, mask));
}

// -ansi: a control is carried out wherever it comes and the sequence it
// interrupts goes on; CAN and SUB abandon the sequence, ESC starts a new one.
void ansi_control(int b) {
    const VtActions& a = *vt.actions;
    switch (b) {
    case 0x07:                                   // BEL; also ends an OSC string
        if (vt.state == vt_string) vt.state = vt_ground;
        else a.bell();
        return;
    case 0x08: a.backspace(); return;            // BS
    case 0x09: a.tab(); return;                  // HT
    case 0x0A:                                   // LF
    case 0x0B:                                   // VT
    case 0x0C: a.line_feed(); return;            // FF
    case 0x0D: a.carriage_return(); return;      // CR
    case 0x0E: a.shift_charset(1); return;       // SO
    case 0x0F: a.shift_charset(0); return;       // SI
    case 0x18:                                   // CAN
    case 0x1A: vt.state = vt_ground; return;     // SUB
    case 0x1B: vt.state = vt_escape; return;     // ESC
    default: return;                             // NUL, DEL, ...
    }
}

void ansi_c1(int b) {
    const VtActions& a = *vt.actions;
    vt.state = vt_ground;
    switch (b) {
    case 0x84: a.index(); break;                 // IND
    case 0x85: a.next_line(); break;             // NEL
    case 0x88: a.set_tab(); break;               // HTS
    case 0x8D: a.reverse_index(); break;         // RI
    case 0x9A: a.device_attributes(0); break;    // DECID
    case 0x9B: start_control_sequence(); break;  // CSI
    case 0x90:                                   // DCS
    case 0x98:                                   // SOS
    case 0x9D:                                   // OSC
    case 0x9E:                                   // PM
    case 0x9F: vt.state = vt_string; break;      // APC
    default: break;                              // ST and the rest
    }
}

// -ansi: a string's bytes are read and dropped, so its length costs no
// memory; ESC (ST is ESC \), BEL, CAN and SUB are the only bytes that count.
const Byte* string_run(const Byte* p, const Byte* end, unsigned mask) {
    while (p < end) {
        const unsigned b = *p++ & mask;
        if (b == 0x1B || b == 0x07 || b == 0x18 || b == 0x1A) {
            ansi_control(static_cast<int>(b));
            return p;
        }
    }
    return p;
}

}  // namespace

void vt_dispatch_short(int b) {
    if (vt.profile == vt_profile_vt100) dispatch_vt100(b);
    else dispatch_plain(b, vt.params, vt.param_count);
}

void vt_control(int b) {
    if (vt.profile != vt_profile_vt100) {
        ansi_control(b);
        return;
    }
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

const unsigned char* vt_line_feed_run(const unsigned char* p, const unsigned char* end, unsigned mask) {
    if (vt.actions->line_feeds == nullptr) {
        vt_control(0x0A);
        return p;
    }
    const unsigned char* q = p;
    while (q < end && (*q & mask) == 0x0A) ++q;
    vt.actions->line_feeds(static_cast<int>(q - p) + 1);
    // As vt_control leaves the state after LF.
    if (vt.profile == vt_profile_vt100 && vt.state != vt_escape) vt.state = vt_ground;
    return q;
}

void vt_c1(int b) {
    if (vt.profile != vt_profile_vt100) {
        ansi_c1(b);
        return;
    }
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
        case vt_string: p = string_run(p, end, mask); break;
        default: return p;
        }
    }
    return p;
}

const unsigned char* vt_parse_escape(const unsigned char* p, const unsigned char* end, unsigned mask) {
    if (p >= end) {
        vt.state = vt_escape;
        return p;
    }
    // A control sequence in a function of its own, so that a designation
    // here saves no registers.
    if ((*p & mask) == '[') return control_sequence_at(p, end, mask);
    if (vt.profile == vt_profile_vt100) return escape_run(p, end, mask);
    return stop_for_hook(escape_run(p, end, mask));
}

void vt_designate(int intermediate, int final_byte) {
    start_intermediates(intermediate);
    designate(intermediate, final_byte);
    vt.state = vt_ground;
    stop_for_hook(nullptr);
}

const unsigned char* vt_hooked_ground(VtGround ground, const unsigned char* p, const unsigned char* end,
                                      unsigned mask) {
    vt.state = vt_ground;
    while (p < end && vt.state == vt_ground && vt.print_hook) {
        const unsigned b = *p & mask;
        if (is_printable(b) && vt.kanji_in == kanji_none && vt.pending == 0 && vt.kana_shift == 0) {
            vt.actions->print(static_cast<int>(b));
            ++p;
            continue;
        }
        const bool character = b >= 0x80 || is_printable(b);
        if (character) vt.actions->before_code_char();
        p = ground(p, p + 1);
        if (character) vt.actions->after_print();
    }
    return p;
}

const unsigned char* vt_hooked_own_state(VtOwnState own_state, const unsigned char* p) {
    vt.actions->before_code_char();
    p = own_state(p);
    vt.actions->after_print();
    return p;
}
