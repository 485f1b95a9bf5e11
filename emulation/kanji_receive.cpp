// Receive routines of the four line codes. Each classifies the bytes of the
// ground state itself and hands escape and control sequences to the parser;
// all state lives in the shared variables, so a character or sequence split
// between two blocks is finished by the next call.
#include <algorithm>
#include <cstdint>

#include "emulation/kanji.h"
#include "emulation/vt_parser.h"
#include "screen/screen.h"

namespace {

using Byte = unsigned char;

constexpr bool sjis_lead(unsigned b) { return (b >= 0x81 && b <= 0xA0) || (b >= 0xE0 && b <= 0xFB); }
constexpr bool sjis_single(unsigned b) { return is_printable(b) || (b >= 0xA1 && b <= 0xDF); }
constexpr bool euc_lead(unsigned b) { return b >= 0xA1; }

// Draws a run of single-cell characters: the same cells, cursor and changed
// span as screen_put_char byte by byte, but a line's worth in one loop. A
// wrap, a scroll or a cursor off the buffer is left to screen_put_char.
template <class Single, class Map>
const Byte* draw_run(const Byte* p, const Byte* end, Single single, Map map) {
    while (p < end && single(*p)) {
        const int row = screen.cursor_row, col = screen.cursor_col;
        const long long capacity = screen.buffer == nullptr ? 0 : screen.buffer_length / 2;
        const long long start = static_cast<long long>(row) * screen.cols + col;
        if (col < 0 || col >= screen.cols || row < 0 || row > screen.scroll_bottom || row >= screen.rows ||
            start >= capacity) {
            screen_put_char(static_cast<uint8_t>(map(*p++)));
            continue;
        }
        const long long room = std::min<long long>(screen.cols - col, capacity - start);
        const long long avail = std::min<long long>(room, end - p);
        uint16_t* cell = screen.buffer + start;
        const uint16_t attribute = screen.attribute_cell;
        int n = 0;
        while (n < avail && single(p[n])) {
            cell[n] = static_cast<uint16_t>(attribute | map(p[n]));
            ++n;
        }
        screen.dirty_start = std::min(screen.dirty_start, static_cast<int>(start));
        screen.dirty_end = std::max(screen.dirty_end, static_cast<int>(start + n));
        screen.cursor_col += n;
        p += n;
    }
    return p;
}

constexpr auto same = [](unsigned b) { return b; };

// Puts a two-cell character; the same effect as screen_put_wide_char, which
// is left the cases that wrap, scroll or fall off the buffer.
inline void draw_wide(int first, int second) {
    const int row = screen.cursor_row, col = screen.cursor_col;
    const long long capacity = screen.buffer == nullptr ? 0 : screen.buffer_length / 2;
    const long long start = static_cast<long long>(row) * screen.cols + col;
    if (col < 0 || col + 2 > screen.cols || row < 0 || row > screen.scroll_bottom || row >= screen.rows ||
        start + 2 > capacity) {
        screen_put_wide_char(static_cast<uint8_t>(first), static_cast<uint8_t>(second));
        return;
    }
    uint16_t* cell = screen.buffer + start;
    cell[0] = static_cast<uint16_t>(screen.attribute_cell | (first & 0xFF));
    cell[1] = static_cast<uint16_t>(screen.attribute_cell | (second & 0xFF));
    screen.dirty_start = std::min(screen.dirty_start, static_cast<int>(start));
    screen.dirty_end = std::max(screen.dirty_end, static_cast<int>(start + 2));
    screen.cursor_col += 2;
}

inline void draw_jis_pair(int j1, int j2) {
    BytePair s = jis_to_sjis(j1, j2);
    draw_wide(s.first, s.second);
}

// A byte met in a state this code never enters is dropped.
inline void drop_byte(const Byte*& p) {
    ++p;
    vt_state = vt_ground;
}

// ---- Shift-JIS --------------------------------------------------------------

const Byte* sjis_ground(const Byte* p, const Byte* end) {
    while (p < end && vt_state == vt_ground) {
        p = draw_run(p, end, [](unsigned b) { return sjis_single(b); }, same);
        if (p == end) break;
        unsigned b = *p++;
        if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        } else if (sjis_lead(b)) {
            if (p < end) {
                draw_wide(static_cast<int>(b), *p++);  // trail byte taken unchecked
            } else {
                vt_pending = static_cast<int>(b);
                vt_state = vt_second_byte;
            }
        }
        // 0x80 and 0xFC-0xFF are dropped.
    }
    return p;
}

// ---- EUC ----------------------------------------------------------------------

// A broken pair keeps its two cells, as blanks; the second byte is consumed.
void euc_pair(unsigned lead, unsigned b) {
    if (b >= 0xA0) {
        draw_jis_pair(static_cast<int>(lead & 0x7F), static_cast<int>(b & 0x7F));
    } else {
        screen_put_char(0x20);
        screen_put_char(0x20);
    }
}

const Byte* euc_ground(const Byte* p, const Byte* end) {
    while (p < end && vt_state == vt_ground) {
        p = draw_run(p, end, [](unsigned b) { return is_printable(b); }, same);
        if (p == end) break;
        unsigned b = *p++;
        if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        } else if (euc_lead(b)) {
            if (p < end) {
                euc_pair(b, *p++);
            } else {
                vt_pending = static_cast<int>(b);
                vt_state = vt_second_byte;
            }
        } else if (b == 0x8E) {  // SS2: one half-width katakana follows
            vt_state = vt_single_shift;
        } else if (b != 0x80) {
            vt_c1(static_cast<int>(b));  // SS3 included: no effect
        }
    }
    return p;
}

// ---- JIS ----------------------------------------------------------------------

// One byte of a kanji pair. The waiting first half survives controls and
// designations, and pairs with the first byte of the next kanji run.
void jis_kanji_byte(unsigned b) {
    if (vt_pending == 0) {
        vt_pending = static_cast<int>(b);
        return;
    }
    draw_jis_pair(vt_pending, static_cast<int>(b));
    vt_pending = 0;
}

const Byte* jis_graphic_run(const Byte* p, const Byte* end, unsigned mask) {
    auto graphic = [mask](unsigned b) { return is_printable(b & mask); };
    if (!kanji_in) {
        const unsigned add = kana_shift ? 0x80 : 0;
        return draw_run(p, end, graphic, [mask, add](unsigned b) { return (b & mask) + add; });
    }
    while (p < end && graphic(*p)) jis_kanji_byte(*p++ & mask);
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
        switch (vt_state) {
        case vt_ground: p = sjis_ground(p, end); break;
        case vt_second_byte:  // the lead byte ended the previous block
            draw_wide(vt_pending, *p++);
            vt_pending = 0;
            vt_state = vt_ground;
            break;
        case vt_escape:
        case vt_escape_intermediate:
        case vt_control_sequence: p = vt_parse_run(p, end, 0xFF); break;
        default: drop_byte(p); break;
        }
    }
}

void euc_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        switch (vt_state) {
        case vt_ground: p = euc_ground(p, end); break;
        case vt_second_byte:
            euc_pair(static_cast<unsigned>(vt_pending), *p++);
            vt_pending = 0;
            vt_state = vt_ground;
            break;
        case vt_single_shift:  // 0x31 and 0xB1 both give the kana 0xB1
            screen_put_char(static_cast<uint8_t>(*p++ | 0x80));
            vt_state = vt_ground;
            break;
        case vt_escape:
        case vt_escape_intermediate:
        case vt_control_sequence: p = vt_parse_run(p, end, 0xFF); break;
        default: drop_byte(p); break;
        }
    }
}

void jis7_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        switch (vt_state) {
        case vt_ground: p = jis7_ground(p, end); break;
        case vt_escape:
        case vt_escape_intermediate:
        case vt_control_sequence: p = vt_parse_run(p, end, 0x7F); break;
        default: drop_byte(p); break;
        }
    }
}

void jis8_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        switch (vt_state) {
        case vt_ground: p = jis8_ground(p, end); break;
        case vt_escape:
        case vt_escape_intermediate:
        case vt_control_sequence: p = vt_parse_run(p, end, 0xFF); break;
        default: drop_byte(p); break;
        }
    }
}
