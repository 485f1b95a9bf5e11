// The VT100 parser shared by the four line codes: its state and sequence
// registers in one record, and the entry points the receive routines call.
// The parser calls the screen actions through a table of them and hands each
// the parameters it takes.
#pragma once
#include <cstdint>

#include "emulation/vt_actions.h"

// Parser states kept in VtParser::state.
enum : int {
    vt_ground = 0,
    vt_escape = 1,
    vt_escape_intermediate = 2,
    vt_control_sequence = 3,
    vt_second_byte = 4,     // a double-byte lead waits (Shift-JIS, EUC)
    vt_single_shift = 5,    // after SS2 (EUC)
    vt_single_shift3 = 6,   // after SS3 (EUC): a JIS X 0212 character follows
    vt_third_set_byte = 7,  // its first byte waits for the second (EUC)
    vt_string = 8,          // -ansi: inside OSC, DCS, SOS, PM or APC, up to ST or BEL
    // -ansi: the ground state once print_hook has been set from inside a
    // line code's ground routine, which stops it there.
    vt_print_hooked = 9,
};

// Values of VtParser::profile.
enum : int {
    vt_profile_vt100 = 0,  // the VT100 subset the default keeps
    vt_profile_ansi = 1,   // a real VT100/VT102
};

// Values of VtParser::kanji_in: single bytes, the JIS X 0208 kanji the
// console shows, or another two-byte set, whose characters are drawn as
// substitutes.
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

constexpr int vt_max_params = 8;
constexpr int vt_ansi_params = 16;  // kept by the -ansi profile; more are read and dropped
constexpr int vt_max_inters = 8;

struct VtParser {
    const VtActions* actions = &vt100_actions;  // the screen effects in use; kept by a reset
    int profile = vt_profile_vt100;             // how sequences are read; kept by a reset
    // -ansi: printable bytes go through the profile's own print routine
    // (a character set other than ASCII, insert mode or no autowrap).
    int print_hook = 0;
    // Emulation state: all 0 at start and after emulation_reset.
    int state = vt_ground;
    int pending = 0;     // a lead byte or first kanji byte waiting for its pair
    int kanji_in = kanji_none;
    int kana_shift = 0;  // SO seen: single bytes take the other half
    // Sequence registers: cleared when a sequence starts, kept after it ends.
    int32_t params[vt_ansi_params + 1] = {};  // the last one takes parameters past those kept
    int32_t param_count = 0;
    int param_seen = 0;
    int marker = 0;  // -ansi: '<', '=', '>' or '?' first in the sequence; 1 when one came later
    int inters[vt_max_inters] = {};
    int inter_count = 0;
    // 1 once the parameters past the first two, the marker or the
    // intermediates may hold other than 0 (a sequence the states read, a
    // designation): a short sequence clears them only then.
    int wide_registers = 1;
};

extern VtParser vt;

// Byte classes.
constexpr bool is_c0(unsigned b) { return b < 0x20 || b == 0x7F; }
constexpr bool is_printable(unsigned b) { return b >= 0x20 && b <= 0x7E; }
constexpr bool is_intermediate(unsigned b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool is_param_byte(unsigned b) { return b >= 0x30 && b <= 0x3F; }
constexpr bool is_digit(unsigned b) { return b >= 0x30 && b <= 0x39; }
constexpr bool is_final(unsigned b) { return b >= 0x40 && b <= 0x7F; }

void vt_control(int b);  // C0 control or DEL, in any state; -ansi keeps a sequence going
// LF in the ground state with more LFs from p on (each byte ANDed with
// mask): all of them in one call of the actions' line_feeds where there is
// one, else the first alone; returns past what it took.
const unsigned char* vt_line_feed_run(const unsigned char* p, const unsigned char* end, unsigned mask);
// The final byte b (not CUP's 'H') of a control sequence without marker or
// intermediates whose parameters are in the registers: its action in the
// profile in use.
void vt_dispatch_short(int b);
void vt_c1(int b);       // 0x80-0x9F, or ESC + 0x40-0x5F as b + 0x40

// Takes bytes (each ANDed with mask) while the parser is in an escape or
// control sequence (states 1 to 3); returns where it stopped.
const unsigned char* vt_parse_run(const unsigned char* p, const unsigned char* end, unsigned mask);
// ESC met in the ground state: the escape sequence from p, the byte after
// the ESC, or a control sequence, as far as one step takes it; the caller
// goes on with vt_parse_run while the parser is not back in the ground state.
const unsigned char* vt_parse_escape(const unsigned char* p, const unsigned char* end, unsigned mask);

// ESC, intermediate, final_byte of a designation taken whole by a line
// code's ground routine (intermediate '$' or '(', the final byte from 0x30
// on, DEL only in the VT100 profile): its registers and effect as the escape
// states leave them; in -ansi the state is vt_print_hooked after it when the
// print hook is set.
void vt_designate(int intermediate, int final_byte);

// -ansi, while print_hook is set: the ground state one character at a time,
// printable ASCII through the profile's print action and every other byte
// through the line code's own ground routine, with the profile's actions
// before and after each character.
using VtGround = const unsigned char* (*)(const unsigned char* p, const unsigned char* end);
const unsigned char* vt_hooked_ground(VtGround ground, const unsigned char* p, const unsigned char* end,
                                      unsigned mask);
// The same around one step of the line code's own states (the bytes after a
// character's first), which may come in the next block.
using VtOwnState = const unsigned char* (*)(const unsigned char* p);
const unsigned char* vt_hooked_own_state(VtOwnState own_state, const unsigned char* p);
