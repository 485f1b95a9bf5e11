// Key routines: what the user types goes to the host at once, ordinary
// characters as they are, the cursor and function keys as VT100 sequences,
// and Shift-JIS from the input method in the line's code.
#include "emulation/ansi_actions.h"
#include "emulation/kanji.h"
#include "link/link.h"

KeyState key_state;

namespace {

constexpr int ctrl_mask = 0x504;  // either Ctrl, left Ctrl, right Ctrl
constexpr int backspace_scan = 0x0E;

constexpr unsigned char kanji_in_seq[] = {0x1B, '$', '@'};
constexpr unsigned char kanji_out_seq[] = {0x1B, '(', 'J'};
constexpr unsigned char shift_out_seq[] = {0x0E};
constexpr unsigned char shift_in_seq[] = {0x0F};

template <int N>
void send(const unsigned char (&bytes)[N]) {
    link_send(bytes, N);
}

void send_byte(int b) {
    unsigned char c = static_cast<unsigned char>(b);
    link_send(&c, 1);
}

void send_pair(int a, int b) {
    unsigned char pair[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
    link_send(pair, 2);
}

void send_prefixed(char introducer, char final_byte) {
    unsigned char seq[3] = {0x1B, static_cast<unsigned char>(introducer),
                            static_cast<unsigned char>(final_byte)};
    link_send(seq, 3);
}

// Ctrl-Space and the extended keys, common to every code. Returns true when
// the key was handled; a waiting lead byte keeps waiting and the shift state
// stays. A terminal sends Ctrl-Space and Ctrl-2 as the NUL byte itself, which
// arrives as character 0 with no scan code.
bool common_key(int ch, int scan, int shift_state) {
    if ((ch == 0x20 && (shift_state & ctrl_mask) != 0) || (ch == 0x00 && scan == 0)) {
        send_byte(0x00);
        return true;
    }
    if ((ch == 0x00 || ch == 0xE0) && scan != 0) {
        function_key(scan);
        return true;
    }
    return false;
}

constexpr bool is_half_kana(int ch) { return ch >= 0xA0 && ch <= 0xDF; }

void hold_lead(int ch) {
    key_state.lead = ch;
    key_state.pending = key_lead_waits;
}

// The trail byte after a held lead: the pair in JIS, the lead forgotten.
BytePair take_pair(int ch) {
    BytePair j = sjis_to_jis(key_state.lead, ch);
    key_state.lead = 0;
    key_state.pending = 0;
    return j;
}

// The JIS routines share everything but what happens to control characters.
void jis_key(int ch, int scan, int shift_state, bool controls_shift_back) {
    if (common_key(ch, scan, shift_state)) return;
    int& shift = key_state.shift;
    if (key_state.pending == key_lead_waits) {
        if (shift == key_shift_kana) send(shift_in_seq);
        if (shift != key_shift_kanji) send(kanji_in_seq);
        shift = key_shift_kanji;
        BytePair j = take_pair(ch);
        send_pair(j.first, j.second);
        return;
    }
    if (ch < 0x80) {
        if (controls_shift_back || (ch >= 0x20 && ch <= 0x7E)) {
            if (shift == key_shift_kana) send(shift_in_seq);
            else if (shift == key_shift_kanji) send(kanji_out_seq);
            shift = key_shift_single;
        }
        send_byte(ch);
        return;
    }
    if (is_half_kana(ch)) {
        if (shift == key_shift_kanji) send(kanji_out_seq);
        if (shift != key_shift_kana) send(shift_out_seq);
        shift = key_shift_kana;
        send_byte(ch - 0x80);
        return;
    }
    hold_lead(ch);
}

}  // namespace

void keys_reset() { key_state = KeyState{}; }

void function_key(int scan) {
    switch (scan) {
    case 0x03: send_byte(0x00); break;            // Ctrl-2
    case 0x3B: send_prefixed('O', 'P'); break;    // F1
    case 0x3C: send_prefixed('O', 'Q'); break;    // F2
    case 0x3D: send_prefixed('O', 'R'); break;    // F3
    case 0x3E: send_prefixed('O', 'S'); break;    // F4
    case 0x47: send_prefixed('[', 'H'); break;    // Home
    case 0x48: send_prefixed('O', 'A'); break;    // Up
    case 0x50: send_prefixed('O', 'B'); break;    // Down
    case 0x4D: send_prefixed('O', 'C'); break;    // Right
    case 0x4B: send_prefixed('O', 'D'); break;    // Left
    case 0x53: send_byte(0x7F); break;            // Delete
    default: break;                               // F5 and up, PgUp, End, ...
    }
}

namespace {

// -ansi: the editing and function keys as a VT220-style keyboard sends them,
// the cursor keys by DECCKM. Returns false for a key it leaves to the line
// code's routine.
bool ansi_function_key(int scan) {
    static constexpr struct {
        unsigned char scan;
        unsigned char code;
    } tilde_keys[] = {
        {0x52, 2},  {0x53, 3},  {0x47, 1},  {0x4F, 4},  {0x49, 5},  {0x51, 6},  // Ins Del Home End PgUp PgDn
        {0x3F, 15}, {0x40, 17}, {0x41, 18}, {0x42, 19}, {0x43, 20}, {0x44, 21}, // F5-F10
        {0x85, 23}, {0x86, 24},                                                 // F11 F12
    };
    for (const auto& k : tilde_keys) {
        if (k.scan != scan) continue;
        unsigned char seq[5] = {0x1B, '['};
        int n = 2;
        if (k.code >= 10) seq[n++] = static_cast<unsigned char>('0' + k.code / 10);
        seq[n++] = static_cast<unsigned char>('0' + k.code % 10);
        seq[n++] = '~';
        link_send(seq, n);
        return true;
    }
    const char introducer = ansi.cursor_keys.load(std::memory_order_relaxed) ? 'O' : '[';
    switch (scan) {
    case 0x48: send_prefixed(introducer, 'A'); return true;  // Up
    case 0x50: send_prefixed(introducer, 'B'); return true;  // Down
    case 0x4D: send_prefixed(introducer, 'C'); return true;  // Right
    case 0x4B: send_prefixed(introducer, 'D'); return true;  // Left
    default: return false;
    }
}

}  // namespace

void ansi_key(int ch, int scan, int shift_state, void (*code_key)(int, int, int)) {
    if (ch == 0x08 && scan == backspace_scan) {
        send_byte(0x7F);
        return;
    }
    if ((ch == 0x00 || ch == 0xE0) && scan != 0 && ansi_function_key(scan)) return;
    code_key(ch, scan, shift_state);
}

void sjis_key(int ch, int scan, int shift_state) {
    if (common_key(ch, scan, shift_state)) return;
    send_byte(ch);
}

void euc_key(int ch, int scan, int shift_state) {
    if (common_key(ch, scan, shift_state)) return;
    if (key_state.pending == key_lead_waits) {
        BytePair j = take_pair(ch);
        send_pair(j.first | 0x80, j.second | 0x80);
        return;
    }
    if (ch < 0x80) {
        send_byte(ch);
    } else if (is_half_kana(ch)) {
        send_pair(0x8E, ch);  // SS2
    } else {
        hold_lead(ch);
    }
}

void jis7_key(int ch, int scan, int shift_state) { jis_key(ch, scan, shift_state, true); }

// 8-bit JIS sends controls in whatever shift the host is in.
void jis8_key(int ch, int scan, int shift_state) { jis_key(ch, scan, shift_state, false); }
