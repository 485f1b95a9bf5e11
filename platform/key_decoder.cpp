#include "platform/key_decoder.h"

#include <cstdint>
#include <string>

#include "platform/sjis.h"

namespace {

// Shift-state bits of the key record.
constexpr uint16_t shift_left_shift = 0x0002;
constexpr uint16_t shift_ctrl = 0x0004 | 0x0100;
constexpr uint16_t shift_alt = 0x0008 | 0x0200;

constexpr unsigned char esc = 0x1B;
constexpr unsigned char backspace_scan = 0x0E;

// PC scan codes of the keys a terminal sends as sequences: plain, with Shift,
// with Ctrl, with Alt. Function keys come with character 0x00, the grey
// cursor and editing keys with 0xE0.
struct PcKey {
    unsigned char ch;
    unsigned char plain, shift, ctrl, alt;
};

enum Key : int {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Home, Up, PageUp, Left, Right, End, Down, PageDown, Insert, Delete,
    BackTab,
    no_key
};

constexpr PcKey pc_keys[] = {
    {0x00, 0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x00, 0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x00, 0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x00, 0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x00, 0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x00, 0x40, 0x59, 0x63, 0x6D},  // F6
    {0x00, 0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x00, 0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x00, 0x43, 0x5C, 0x66, 0x70},  // F9
    {0x00, 0x44, 0x5D, 0x67, 0x71},  // F10
    {0x00, 0x85, 0x87, 0x89, 0x8B},  // F11
    {0x00, 0x86, 0x88, 0x8A, 0x8C},  // F12
    {0xE0, 0x47, 0x47, 0x77, 0x97},  // Home
    {0xE0, 0x48, 0x48, 0x8D, 0x98},  // Up
    {0xE0, 0x49, 0x49, 0x84, 0x99},  // Page Up
    {0xE0, 0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0xE0, 0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0xE0, 0x4F, 0x4F, 0x75, 0x9F},  // End
    {0xE0, 0x50, 0x50, 0x91, 0xA0},  // Down
    {0xE0, 0x51, 0x51, 0x76, 0xA1},  // Page Down
    {0xE0, 0x52, 0x52, 0x92, 0xA2},  // Insert
    {0xE0, 0x53, 0x53, 0x93, 0xA3},  // Delete
    {0x00, 0x0F, 0x0F, 0x94, 0xA5},  // Shift-Tab
};
static_assert(sizeof pc_keys / sizeof pc_keys[0] == no_key);

enum class State { ground, escape, csi, csi_linux, ss3 };

// Longest parameter run kept; longer sequences are still consumed to their
// final byte and then dropped.
constexpr int max_sequence = 16;

struct Decoder {
    State state = State::ground;
    unsigned char sequence[max_sequence];
    int length = 0;
    bool overflow = false;
    // UTF-8 in progress.
    uint32_t code_point = 0;
    int utf8_needed = 0;
    unsigned char next_low = 0x80;
    unsigned char next_high = 0xBF;
};

Decoder decoder;
// Typed characters go on as their UTF-8 bytes instead of Shift-JIS.
bool pass_utf8 = false;

KeyRecord make_key(unsigned char ch, unsigned char scan = 0, uint16_t shift = 0) {
    KeyRecord key;
    key.ch = ch;
    key.scan = scan;
    key.status = 1;
    key.shift = shift;
    return key;
}

void emit_plain(unsigned char b, std::deque<KeyRecord>& out) {
    // Most Linux terminals send DEL for the Backspace key; it is the PC's
    // Backspace either way.
    if (b == 0x7F || b == 0x08) {
        out.push_back(make_key(0x08, backspace_scan));
        return;
    }
    out.push_back(make_key(b));
}

void emit_pc_key(Key key, int modifier, std::deque<KeyRecord>& out) {
    if (key == no_key) return;
    const PcKey& k = pc_keys[key];
    // xterm's modifier parameter is 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
    const int bits = modifier > 1 ? modifier - 1 : 0;
    uint16_t shift = 0;
    if (bits & 1) shift |= shift_left_shift;
    if (bits & 4) shift |= shift_ctrl;
    if (bits & (2 | 8)) shift |= shift_alt;
    unsigned char scan = k.plain;
    unsigned char ch = k.ch;
    if (bits & (2 | 8)) {
        scan = k.alt;
        ch = 0x00;
    } else if (bits & 4) {
        scan = k.ctrl;
    } else if (bits & 1) {
        scan = k.shift;
    }
    out.push_back(make_key(ch, scan, shift));
}

// What waited in an unfinished sequence goes out as the plain keys it was.
void flush_as_plain(std::deque<KeyRecord>& out) {
    if (decoder.state == State::ground) return;
    out.push_back(make_key(esc));
    if (decoder.state == State::csi || decoder.state == State::csi_linux) out.push_back(make_key('['));
    if (decoder.state == State::csi_linux) out.push_back(make_key('['));
    if (decoder.state == State::ss3) out.push_back(make_key('O'));
    for (int i = 0; i < decoder.length; ++i) out.push_back(make_key(decoder.sequence[i]));
    decoder.state = State::ground;
    decoder.length = 0;
    decoder.overflow = false;
}

// Splits "p0;p1" into the key number and the modifier; false when the
// parameters hold anything but digits and semicolons (private forms).
bool parse_parameters(int* first, int* modifier) {
    int values[2] = {0, 0};
    int count = 0;
    int index = 0;
    bool any = false;
    for (int i = 0; i < decoder.length; ++i) {
        const unsigned char c = decoder.sequence[i];
        if (c >= '0' && c <= '9') {
            if (index < 2 && values[index] < 1000) values[index] = values[index] * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            ++index;
        } else {
            return false;
        }
    }
    count = any || index > 0 ? index + 1 : 0;
    *first = count >= 1 && values[0] > 0 ? values[0] : 1;
    *modifier = count >= 2 && values[1] > 0 ? values[1] : 1;
    return true;
}

Key letter_key(unsigned char final) {
    switch (final) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    case 'P': return F1;
    case 'Q': return F2;
    case 'R': return F3;
    case 'S': return F4;
    case 'Z': return BackTab;
    default: return no_key;
    }
}

Key tilde_key(int number) {
    switch (number) {
    case 1: case 7: return Home;
    case 2: return Insert;
    case 3: return Delete;
    case 4: case 8: return End;
    case 5: return PageUp;
    case 6: return PageDown;
    case 11: return F1;
    case 12: return F2;
    case 13: return F3;
    case 14: return F4;
    case 15: return F5;
    case 17: return F6;
    case 18: return F7;
    case 19: return F8;
    case 20: return F9;
    case 21: return F10;
    case 23: return F11;
    case 24: return F12;
    default: return no_key;
    }
}

void finish_sequence(unsigned char final, std::deque<KeyRecord>& out) {
    const State state = decoder.state;
    const bool overflow = decoder.overflow;
    int number = 1;
    int modifier = 1;
    const bool plain_parameters = !overflow && parse_parameters(&number, &modifier);
    decoder.state = State::ground;
    decoder.length = 0;
    decoder.overflow = false;
    if (!plain_parameters) return;  // a form no key sends here: dropped
    switch (state) {
    case State::csi:
        emit_pc_key(final == '~' ? tilde_key(number) : letter_key(final), modifier, out);
        break;
    case State::csi_linux:  // the Linux console's F1-F5: ESC [ [ A ... E
        if (final >= 'A' && final <= 'E') emit_pc_key(static_cast<Key>(F1 + (final - 'A')), 1, out);
        break;
    case State::ss3:
        // Some terminals put the modifier alone after ESC O.
        if (final == '~') break;
        emit_pc_key(letter_key(final), modifier > 1 ? modifier : number, out);
        break;
    default:
        break;
    }
}

// The user-defined area (lead F0-F9) holds private characters no host shares.
constexpr bool is_user_defined(int code) { return code >= 0xF000 && code <= 0xF9FF; }

// A character typed through the input method goes out in Shift-JIS: a pair as
// two keystrokes, lead then trail. One with no such form only rings the bell;
// with pass_utf8 it comes as its UTF-8 bytes instead, each a key with the
// scan code utf8_byte_scan, and so does one whose Shift-JIS form stands for
// another code point as well (U+301C and U+FF5E share a pair): the host gets
// the very character typed.
void emit_code_point(uint32_t cp, std::deque<KeyRecord>& out) {
    const int code = sjis::from_unicode(cp);
    bool has_form = !(code < 0 || is_user_defined(code) || (code >= 0x80 && code <= 0xA0) || (code > 0xDF && code < 0x100));
    if (has_form && pass_utf8 && code > 0xFF)
        has_form = sjis::pair_to_unicode(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)) == cp;
    if (!has_form) {
        if (!pass_utf8) {
            dos_beep(880, 50);
            return;
        }
        std::string bytes;
        sjis::append_utf8(bytes, cp);
        for (unsigned char b : bytes) out.push_back(make_key(b, utf8_byte_scan));
        return;
    }
    if (code > 0xFF) out.push_back(make_key(static_cast<unsigned char>(code >> 8)));
    out.push_back(make_key(static_cast<unsigned char>(code & 0xFF)));
}

void start_utf8(unsigned char b) {
    decoder.next_low = 0x80;
    decoder.next_high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        decoder.utf8_needed = 1;
        decoder.code_point = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        decoder.utf8_needed = 2;
        decoder.code_point = b & 0x0F;
        if (b == 0xE0) decoder.next_low = 0xA0;   // no overlong forms
        if (b == 0xED) decoder.next_high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        decoder.utf8_needed = 3;
        decoder.code_point = b & 0x07;
        if (b == 0xF0) decoder.next_low = 0x90;
        if (b == 0xF4) decoder.next_high = 0x8F;  // nothing above U+10FFFF
    }
    // Anything else cannot start a character: dropped.
}

void feed_ground(unsigned char b, std::deque<KeyRecord>& out) {
    if (b == esc) {
        decoder.state = State::escape;
        decoder.length = 0;
        decoder.overflow = false;
        return;
    }
    if (b < 0x80) {
        emit_plain(b, out);
        return;
    }
    start_utf8(b);
}

void feed_byte(unsigned char b, std::deque<KeyRecord>& out) {
    if (decoder.utf8_needed > 0) {
        if (b >= decoder.next_low && b <= decoder.next_high) {
            decoder.code_point = decoder.code_point << 6 | (b & 0x3F);
            decoder.next_low = 0x80;
            decoder.next_high = 0xBF;
            if (--decoder.utf8_needed == 0) emit_code_point(decoder.code_point, out);
            return;
        }
        // A broken character is dropped; the byte that broke it starts afresh.
        decoder.utf8_needed = 0;
    }
    switch (decoder.state) {
    case State::ground:
        feed_ground(b, out);
        return;
    case State::escape:
        if (b == '[') {
            decoder.state = State::csi;
            return;
        }
        if (b == 'O') {
            decoder.state = State::ss3;
            return;
        }
        // ESC and another key (Alt as a prefix): both go as typed.
        flush_as_plain(out);
        feed_ground(b, out);
        return;
    case State::csi:
        if (b == '[' && decoder.length == 0) {
            decoder.state = State::csi_linux;
            return;
        }
        [[fallthrough]];
    case State::csi_linux:
    case State::ss3:
        if (b >= 0x20 && b <= 0x3F) {
            if (decoder.length < max_sequence) {
                decoder.sequence[decoder.length++] = b;
            } else {
                decoder.overflow = true;
            }
            return;
        }
        if (b >= 0x40 && b <= 0x7E) {
            finish_sequence(b, out);
            return;
        }
        flush_as_plain(out);
        feed_ground(b, out);
        return;
    }
}

}  // namespace

void key_decoder_feed(const unsigned char* bytes, size_t n, std::deque<KeyRecord>& out) {
    if (bytes == nullptr) return;
    for (size_t i = 0; i < n; ++i) feed_byte(bytes[i], out);
}

bool key_decoder_pending() { return decoder.state != State::ground; }

void key_decoder_timeout(std::deque<KeyRecord>& out) { flush_as_plain(out); }

void key_decoder_reset() { decoder = Decoder{}; }

void key_decoder_pass_utf8(bool on) { pass_utf8 = on; }
