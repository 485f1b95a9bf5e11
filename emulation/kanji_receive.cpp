// Receive routines of the four line codes. Each classifies the bytes of the
// ground state itself and hands escape and control sequences to the parser;
// all state lives in the shared variables, so a character or sequence split
// between two blocks is finished by the next call.
#include "emulation/kanji.h"
#include "emulation/vt_parser.h"
#include "screen/screen.h"

namespace {

using Byte = unsigned char;

constexpr bool sjis_lead(unsigned b) { return (b >= 0x81 && b <= 0xA0) || (b >= 0xE0 && b <= 0xFB); }
constexpr bool sjis_single(unsigned b) { return is_printable(b) || (b >= 0xA1 && b <= 0xDF); }
constexpr bool euc_lead(unsigned b) { return b >= 0xA1; }

template <bool (*Single)(unsigned)>
const Byte* put_run(const Byte* p, const Byte* end) {
    while (p < end && Single(*p)) screen_put_char(*p++);
    return p;
}

// The parser's own states; returns false for states the variant handles.
bool parser_state(int b) {
    switch (vt_state) {
    case vt_escape: vt_escape_byte(b); return true;
    case vt_escape_intermediate: vt_intermediate_byte(b); return true;
    case vt_control_sequence: vt_sequence_byte(b); return true;
    default: return false;
    }
}

// ---- Shift-JIS --------------------------------------------------------------

const Byte* sjis_ground(const Byte* p, const Byte* end) {
    while (p < end && vt_state == vt_ground) {
        p = put_run<sjis_single>(p, end);
        if (p == end) break;
        unsigned b = *p++;
        if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        } else if (sjis_lead(b)) {
            vt_pending = static_cast<int>(b);
            vt_state = vt_second_byte;
        }
        // 0x80 and 0xFC-0xFF are dropped.
    }
    return p;
}

// ---- EUC ----------------------------------------------------------------------

const Byte* euc_ground(const Byte* p, const Byte* end) {
    while (p < end && vt_state == vt_ground) {
        p = put_run<is_printable>(p, end);
        if (p == end) break;
        unsigned b = *p++;
        if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        } else if (euc_lead(b)) {
            vt_pending = static_cast<int>(b);
            vt_state = vt_second_byte;
        } else if (b == 0x8E) {  // SS2: one half-width katakana follows
            vt_state = vt_single_shift;
        } else if (b != 0x80) {
            vt_c1(static_cast<int>(b));  // SS3 included: no effect
        }
    }
    return p;
}

void euc_second_byte(unsigned b) {
    if (b >= 0xA0) {
        BytePair s = jis_to_sjis(vt_pending & 0x7F, static_cast<int>(b & 0x7F));
        screen_put_wide_char(static_cast<uint8_t>(s.first), static_cast<uint8_t>(s.second));
    } else {
        // A broken pair keeps its two cells, as blanks; the byte is consumed.
        screen_put_char(0x20);
        screen_put_char(0x20);
    }
    vt_pending = 0;
    vt_state = vt_ground;
}

// ---- JIS ----------------------------------------------------------------------

// One 7-bit graphic byte in the current shift: single byte, kana or half of
// a kanji. The waiting first half survives controls and designations.
void jis_graphic(unsigned b) {
    if (kanji_in) {
        if (vt_pending == 0) {
            vt_pending = static_cast<int>(b);
        } else {
            BytePair s = jis_to_sjis(vt_pending, static_cast<int>(b));
            screen_put_wide_char(static_cast<uint8_t>(s.first), static_cast<uint8_t>(s.second));
            vt_pending = 0;
        }
    } else {
        screen_put_char(static_cast<uint8_t>(kana_shift ? b + 0x80 : b));
    }
}

const Byte* jis_graphic_run(const Byte* p, const Byte* end, unsigned mask) {
    if (!kanji_in && !kana_shift) {
        while (p < end && is_printable(*p & mask)) screen_put_char(static_cast<uint8_t>(*p++ & mask));
        return p;
    }
    while (p < end && is_printable(*p & mask)) jis_graphic(*p++ & mask);
    return p;
}

const Byte* jis7_ground(const Byte* p, const Byte* end) {
    while (p < end && vt_state == vt_ground) {
        p = jis_graphic_run(p, end, 0x7F);
        if (p == end) break;
        vt_control(*p++ & 0x7F);
    }
    return p;
}

const Byte* jis8_ground(const Byte* p, const Byte* end) {
    while (p < end && vt_state == vt_ground) {
        p = jis_graphic_run(p, end, 0xFF);
        if (p == end) break;
        unsigned b = *p++;
        if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        } else if (b <= 0x9F) {
            vt_c1(static_cast<int>(b));
        } else if (b != 0xFF) {
            // Upper half: single-byte kana; SO swaps the halves.
            screen_put_char(static_cast<uint8_t>(kana_shift ? b - 0x80 : b));
        }
    }
    return p;
}

}  // namespace

void sjis_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        if (vt_state == vt_ground) {
            p = sjis_ground(p, end);
        } else if (vt_state == vt_second_byte) {
            // The trail byte is drawn whatever it is.
            screen_put_wide_char(static_cast<uint8_t>(vt_pending), *p++);
            vt_pending = 0;
            vt_state = vt_ground;
        } else if (!parser_state(*p++)) {
            vt_state = vt_ground;  // a state this code does not use
        }
    }
}

void euc_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        switch (vt_state) {
        case vt_ground: p = euc_ground(p, end); break;
        case vt_second_byte: euc_second_byte(*p++); break;
        case vt_single_shift: {
            unsigned b = *p++;
            screen_put_char(static_cast<uint8_t>(b | 0x80));
            vt_state = vt_ground;
            break;
        }
        default:
            if (!parser_state(*p++)) vt_state = vt_ground;
            break;
        }
    }
}

void jis7_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        if (vt_state == vt_ground) {
            p = jis7_ground(p, end);
        } else if (!parser_state(*p++ & 0x7F)) {
            vt_state = vt_ground;
        }
    }
}

void jis8_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        if (vt_state == vt_ground) {
            p = jis8_ground(p, end);
        } else if (!parser_state(*p++)) {
            vt_state = vt_ground;
        }
    }
}
