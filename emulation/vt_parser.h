// The VT100 parser shared by the four line codes: emulation state, the
// sequence registers and the byte-level entry points the receive routines
// call. One set of variables for the whole process.
#pragma once
#include <cstdint>

// Parser states kept in vt_state.
enum : int {
    vt_ground = 0,
    vt_escape = 1,
    vt_escape_intermediate = 2,
    vt_control_sequence = 3,
    vt_second_byte = 4,     // a double-byte lead waits (Shift-JIS, EUC)
    vt_single_shift = 5,    // after SS2 (EUC)
    vt_single_shift3 = 6,   // after SS3 (EUC): a JIS X 0212 character follows
    vt_third_set_byte = 7,  // its first byte waits for the second (EUC)
};

// Values of kanji_in: single bytes, the JIS X 0208 kanji the console shows,
// or another two-byte set, whose characters are drawn as substitutes.
enum : int {
    kanji_none = 0,
    kanji_jis0208 = 1,
    kanji_not_shown = 2,
};

// kanji_in after ESC $ ... final: only JIS C 6226 and JIS X 0208 ('@', 'B')
// are sets the console can show.
constexpr int two_byte_set(unsigned final_byte) {
    return final_byte == '@' || final_byte == 'B' ? kanji_jis0208 : kanji_not_shown;
}

// Emulation state: all 0 at start and after emulation_reset.
extern int vt_state;
extern int vt_pending;
extern int kanji_in;
extern int kana_shift;

// Sequence registers: cleared when a sequence starts, kept after it ends.
constexpr int vt_max_params = 8;
constexpr int vt_max_inters = 8;
extern int32_t vt_params[vt_max_params];
extern int32_t vt_param_count;
extern int vt_param_seen;
extern int vt_inters[vt_max_inters];
extern int vt_inter_count;

// Byte classes.
constexpr bool is_c0(unsigned b) { return b < 0x20 || b == 0x7F; }
constexpr bool is_printable(unsigned b) { return b >= 0x20 && b <= 0x7E; }
constexpr bool is_intermediate(unsigned b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool is_param_byte(unsigned b) { return b >= 0x30 && b <= 0x3F; }
constexpr bool is_digit(unsigned b) { return b >= 0x30 && b <= 0x39; }
constexpr bool is_final(unsigned b) { return b >= 0x40 && b <= 0x7F; }

void vt_control(int b);            // C0 control or DEL, in any state
void vt_c1(int b);                 // 0x80-0x9F, or ESC + 0x40-0x5F as b + 0x40
void vt_escape_byte(int b);        // state 1
void vt_intermediate_byte(int b);  // state 2
void vt_sequence_byte(int b);      // state 3

// Hands bytes (each ANDed with mask) to the three functions above while the
// parser is in state 1, 2 or 3; returns where it stopped.
const unsigned char* vt_parse_run(const unsigned char* p, const unsigned char* end, unsigned mask);
// The same after ESC [ met in the ground state: starts the control sequence
// and goes on with the byte after the '['.
const unsigned char* vt_parse_csi(const unsigned char* p, const unsigned char* end, unsigned mask);
