// Receive routines of the four line codes. Each code classifies the bytes of
// its ground state itself and hands escape and control sequences to the
// parser; one driver runs them all. All state lives in the parser's record,
// so a character or sequence split between two blocks is finished by the
// next call.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "emulation/kanji.h"
#include "emulation/text_runs.h"
#include "emulation/vt_parser.h"
#include "screen/screen.h"

namespace {

constexpr bool sjis_lead(unsigned b) { return (b >= 0x81 && b <= 0xA0) || (b >= 0xE0 && b <= 0xFB); }
constexpr bool sjis_single(unsigned b) { return is_printable(b) || (b >= 0xA1 && b <= 0xDF); }
constexpr bool euc_lead(unsigned b) { return b >= 0xA1; }
// A byte that cannot be the second of a pair ends it: the lead byte shows as
// the substitute and the byte is taken on its own (a control, ESC, a text
// character or a new lead).
constexpr bool sjis_trail(unsigned b) { return b >= 0x40; }
constexpr bool euc_trail(unsigned b) { return b >= 0xA1; }

// jis_to_sjis as tables for byte values 0-255: the arithmetic branches on
// the parity and range of random text, a table look-up does not. The lead
// byte depends on j1 alone, the trail on j2 and the parity of j1.
struct PairTables {
    uint8_t lead[256];
    uint8_t trail[2][256];
};
constexpr PairTables make_pair_tables() {
    PairTables t{};
    for (int b = 0; b < 256; ++b) {
        t.lead[b] = static_cast<uint8_t>(jis_to_sjis(b, 0x21).first);
        t.trail[0][b] = static_cast<uint8_t>(jis_to_sjis(0x22, b).second);
        t.trail[1][b] = static_cast<uint8_t>(jis_to_sjis(0x21, b).second);
    }
    return t;
}
constexpr PairTables pair_tables = make_pair_tables();
static_assert([] {
    for (int j1 = 0; j1 < 256; ++j1)
        for (int j2 = 0; j2 < 256; ++j2) {
            BytePair s = jis_to_sjis(j1, j2);
            if (s.first != pair_tables.lead[j1] || s.second != pair_tables.trail[j1 & 1][j2]) return false;
        }
    return true;
}());

inline BytePair fast_jis_to_sjis(unsigned j1, unsigned j2) {
    return {pair_tables.lead[j1 & 0xFF], pair_tables.trail[j1 & 1][j2 & 0xFF]};
}

// Writes characters straight into the cursor's line while they fit:
// put(p, end, cells, room, attribute) writes one character's cells (room cells
// are left on the line), advances p and returns the cells written, or 0 when
// the byte at p is not its kind or does not fit. The cells, cursor and changed
// span end up as screen_put_char and screen_put_wide_char would leave them;
// a wrap, a scroll or a cursor off the buffer is left to the caller, which
// gets p back unchanged. With once set, put is called once: it takes as much
// as it can itself, and may take bytes that write no cell.
template <class Put>
inline const Byte* draw_line(const Byte* p, const Byte* end, Put put, bool once = false) {
    int room = 0;
    const long long start = cursor_line(&room);
    if (start < 0) return p;
    uint16_t* const cell = screen.buffer + start;
    const uint16_t attribute = screen.attribute_cell;
    int n = 0;
    while (p < end) {
        const int w = put(p, end, cell + n, room - n, attribute);
        n += w;
        if (w == 0 || once) break;
    }
    if (n > 0) {
        if (screen.ext != nullptr) screen_ext_run(start, n);
        screen.dirty_start = std::min(screen.dirty_start, static_cast<int>(start));
        screen.dirty_end = std::max(screen.dirty_end, static_cast<int>(start + n));
        screen.cursor_col += n;
    }
    return p;
}

inline void put_cells(uint16_t* cell, uint16_t attribute, int first, int second) {
    cell[0] = static_cast<uint16_t>(attribute | (first & 0xFF));
    cell[1] = static_cast<uint16_t>(attribute | (second & 0xFF));
}

// Which of eight bytes are not printable ASCII (0x20-0x7E): a mask with bit 7
// of each such byte's lane set, found without looking at each byte. Borrows
// and carries can mark lanes after the first marked one, never before it, so
// the lowest marked lane is exact.
inline uint64_t unprintable_lanes(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = ones * 0x80;
    const uint64_t below = (x - ones * 0x20) & ~x & highs;
    const uint64_t above = ((x + ones * (0x7F - 0x7E)) | x) & highs;
    return below | above;
}

inline uint64_t load8(const Byte* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

typedef int16_t Lanes8 __attribute__((vector_size(16)));

// The first k of eight fresh cells over the old ones at cell, k from 0 to 8.
inline void put_first(uint16_t* cell, Cells8 fresh, int k) {
    const Lanes8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const Cells8 take = (Cells8)(lane < static_cast<int16_t>(k));
    Cells8 old;
    std::memcpy(&old, cell, 16);
    const Cells8 mixed = (fresh & take) | (old & ~take);
    std::memcpy(cell, &mixed, 16);
}

// Four JIS X 0208 pairs (eight bytes from p, each ANDed with mask) as the
// cells of their Shift-JIS pairs: jis_to_sjis in 16-bit lanes, each lane
// working on its pair's two bytes.
inline Cells8 jis_pairs8(const Byte* p, unsigned mask, uint16_t attribute) {
    Bytes8 b;
    std::memcpy(&b, p, 8);
    const Lanes8 v = __builtin_convertvector(b & static_cast<uint8_t>(mask), Lanes8);
    const Lanes8 j1 = __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6);
    const Lanes8 j2 = __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7);
    Lanes8 s1 = ((j1 - 0x21) >> 1) + 0x81;
    s1 += (s1 > 0x9F) & 0x40;
    Lanes8 s2 = j2 + 0x7D - (j1 & 1) * 0x5E;
    s2 += (s2 > 0x7E) & 1;
    const Lanes8 first = {-1, 0, -1, 0, -1, 0, -1, 0};
    return (Cells8)(((s1 & first) | (s2 & ~first)) & 0xFF) | attribute;
}

// Writes a run of single-cell characters that map to themselves, up to room
// cells: printable ASCII eight at a time (the cells after a shorter run keep
// what they held), then `single` bytes one by one. Returns the cells written.
template <class Single>
inline int put_singles(const Byte*& p, const Byte* end, uint16_t* cell, int room, uint16_t attribute,
                       Single single) {
    int n = 0;
    while (room - n >= 8 && end - p >= 8) {
        const uint64_t bad = unprintable_lanes(load8(p));
        Cells8 fresh = widen8(p, attribute);
        if (bad == 0) {
            std::memcpy(cell + n, &fresh, 16);
            p += 8;
            n += 8;
            continue;
        }
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            const int k = __builtin_ctzll(bad) / 8;
            put_first(cell + n, fresh, k);
            p += k;
            n += k;
        }
        break;
    }
    while (n < room && p < end && single(*p)) cell[n++] = static_cast<uint16_t>(attribute | *p++);
    return n;
}

// Draws a run of single-cell characters, map(b) being the cell's character.
// With identity set, map leaves printable ASCII as it is, so eight such
// bytes can be taken at once.
template <class Single, class Map>
const Byte* draw_run(const Byte* p, const Byte* end, Single single, Map map, bool identity = false) {
    auto put = [single, map, identity](const Byte*& q, const Byte* e, uint16_t* cell, int room,
                                       uint16_t attribute) {
        if (identity && *q < 0x80)
            return put_singles(q, e, cell, room, attribute, [](unsigned b) { return is_printable(b); });
        if (room < 1 || !single(*q)) return 0;
        cell[0] = static_cast<uint16_t>(attribute | map(*q++));
        return 1;
    };
    while (p < end && single(*p)) {
        const Byte* q = draw_line(p, end, put);
        if (q == p)
            screen_put_char(static_cast<uint8_t>(map(*p++)));
        else
            p = q;
    }
    return p;
}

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
    put_cells(screen.buffer + start, screen.attribute_cell, first, second);
    if (screen.ext != nullptr) screen.ext[start] = screen.ext[start + 1] = screen_ext_style();
    screen.dirty_start = std::min(screen.dirty_start, static_cast<int>(start));
    screen.dirty_end = std::max(screen.dirty_end, static_cast<int>(start + 2));
    screen.cursor_col += 2;
}

inline void draw_substitute() { draw_wide(substitute_pair.first, substitute_pair.second); }

inline void put_substitute(uint16_t* cell, uint16_t attribute) {
    put_cells(cell, attribute, substitute_pair.first, substitute_pair.second);
}

inline void draw_jis_pair(int j1, int j2) {
    BytePair s = jis_to_sjis(j1, j2);
    draw_wide(s.first, s.second);
}

// A byte met in a state this code never enters is dropped.
const Byte* drop_byte(const Byte* p) {
    vt.state = vt_ground;
    return p + 1;
}

// ---- Shift-JIS --------------------------------------------------------------

// Byte kinds of the Shift-JIS ground state, as a table: one load instead of
// four range tests per byte.
enum : uint8_t { sjis_other = 0, sjis_one_cell = 1, sjis_pair_lead = 2 };
constexpr auto sjis_kinds = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = sjis_single(b) ? sjis_one_cell : sjis_lead(b) ? sjis_pair_lead : sjis_other;
    return t;
}();

// A single-cell character, or a lead byte with its trail; a lead byte before
// a byte that cannot trail is the substitute alone.
constexpr auto sjis_put = [](const Byte*& p, const Byte* end, uint16_t* cell, int room, uint16_t attribute) {
    const unsigned b = *p;
    const uint8_t kind = sjis_kinds[b];
    if (kind == sjis_one_cell)
        return put_singles(p, end, cell, room, attribute, [](unsigned c) { return sjis_kinds[c] == sjis_one_cell; });
    if (kind != sjis_pair_lead || room < 2 || end - p < 2) return 0;
    if (sjis_trail(p[1])) {
        put_cells(cell, attribute, static_cast<int>(b), p[1]);
        p += 2;
    } else {
        put_substitute(cell, attribute);
        p += 1;
    }
    return 2;
};

const Byte* sjis_ground(const Byte* p, const Byte* end) {
    while (p < end && vt.state == vt_ground) {
        unsigned b = *p;
        const uint8_t kind = sjis_kinds[b];
        if (kind != sjis_other) {
            const Byte* q = draw_line(p, end, sjis_put);
            if (q != p) {
                p = q;
                continue;
            }
            ++p;
            if (kind == sjis_one_cell) {
                screen_put_char(static_cast<uint8_t>(b));
            } else if (p < end) {
                if (sjis_trail(*p))
                    draw_wide(static_cast<int>(b), *p++);
                else
                    draw_substitute();
            } else {
                vt.pending = static_cast<int>(b);
                vt.state = vt_second_byte;
            }
            continue;
        }
        ++p;
        if (b == 0x1B) {
            p = sequences_and_text<false>(p, end, 0xFF);
        } else if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        }
        // 0x80 and 0xFC-0xFF are dropped.
    }
    return p;
}

// ---- EUC ----------------------------------------------------------------------

// The pair of lead and b, or the substitute when b cannot be its second
// byte. Returns whether b was taken.
bool euc_pair(unsigned lead, unsigned b) {
    if (!euc_trail(b)) {
        draw_substitute();
        return false;
    }
    draw_jis_pair(static_cast<int>(lead & 0x7F), static_cast<int>(b & 0x7F));
    return true;
}

// A printable byte, or a pair converted to Shift-JIS; a lead byte before a
// byte that cannot be a second byte is the substitute alone.
constexpr auto euc_put = [](const Byte*& p, const Byte* end, uint16_t* cell, int room, uint16_t attribute) {
    const unsigned b = *p;
    if (is_printable(b)) return put_singles(p, end, cell, room, attribute, [](unsigned c) { return is_printable(c); });
    if (!euc_lead(b) || room < 2 || end - p < 2) return 0;
    const unsigned t = p[1];
    if (euc_trail(t)) {
        BytePair s = fast_jis_to_sjis(b & 0x7F, t & 0x7F);
        put_cells(cell, attribute, s.first, s.second);
        p += 2;
    } else {
        put_substitute(cell, attribute);
        p += 1;
    }
    return 2;
};

const Byte* euc_ground(const Byte* p, const Byte* end) {
    while (p < end && vt.state == vt_ground) {
        if (is_printable(*p) || euc_lead(*p)) {
            const Byte* q = draw_line(p, end, euc_put);
            if (q != p) {
                p = q;
                continue;
            }
        }
        unsigned b = *p++;
        if (is_printable(b)) {
            screen_put_char(static_cast<uint8_t>(b));
        } else if (b == 0x1B) {
            p = sequences_and_text<false>(p, end, 0xFF);
        } else if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        } else if (euc_lead(b)) {
            if (p < end) {
                if (euc_pair(b, *p)) ++p;
            } else {
                vt.pending = static_cast<int>(b);
                vt.state = vt_second_byte;
            }
        } else if (b == 0x8E) {  // SS2: one half-width katakana follows
            vt.state = vt_single_shift;
        } else if (b == 0x8F) {  // SS3: a pair of JIS X 0212 follows
            vt.state = vt_single_shift3;
        } else if (b != 0x80) {
            vt_c1(static_cast<int>(b));
        }
    }
    return p;
}

// ---- JIS ----------------------------------------------------------------------

// One byte of a kanji pair. The waiting first half survives controls and
// designations, and pairs with the first byte of the next kanji run; the set
// in use when the pair is complete decides how it is drawn.
void jis_kanji_byte(unsigned b) {
    if (vt.pending == 0) {
        vt.pending = static_cast<int>(b);
        return;
    }
    if (vt.kanji_in == kanji_jis0208)
        draw_jis_pair(vt.pending, static_cast<int>(b));
    else
        draw_substitute();
    vt.pending = 0;
}

// Whole kanji pairs of the set in use, four at a time while eight bytes can
// be read and eight cells written (one word test finds how many of them are
// printable, and the pairs among those are written at once), then one by one.
// Returns the cells written; stops before a byte that is not printable or a
// first half left alone.
inline int put_jis_pairs(const Byte*& q, const Byte* end, uint16_t* cell, int room, uint16_t attribute,
                         unsigned mask) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    const bool shown = vt.kanji_in == kanji_jis0208;
    int n = 0;
    while (shown && room - n >= 8 && end - q >= 8) {
        const uint64_t bad = unprintable_lanes(load8(q) & ones * mask);
        const Cells8 fresh = jis_pairs8(q, mask, attribute);
        if (bad == 0) {
            std::memcpy(cell + n, &fresh, 16);
            q += 8;
            n += 8;
            continue;
        }
        const int k = __builtin_ctzll(bad) / 8 & ~1;
        put_first(cell + n, fresh, k);
        q += k;
        return n + k;
    }
    while (room - n >= 2 && end - q >= 2) {
        const unsigned a = q[0] & mask, b = q[1] & mask;
        if (!is_printable(a) || !is_printable(b)) break;
        if (shown) {
            BytePair s = fast_jis_to_sjis(a, b);
            put_cells(cell + n, attribute, s.first, s.second);
        } else {
            put_substitute(cell + n, attribute);
        }
        q += 2;
        n += 2;
    }
    return n;
}

// A line of JIS text: printable ASCII, kanji pairs and the
// designations ESC $ F and ESC ( F between them (around every word of ASCII
// in this code) in one pass over the cursor's line, so that a designation
// costs no return to the ground state. Anything else stops it: a control,
// another sequence, a designation the block cuts, kana, a first half left
// alone, a character that does not fit.
inline const Byte* jis_line(const Byte* p, const Byte* end, unsigned mask) {
    // -ansi reads past a DEL after ESC $ or ESC (.
    const int last_final = vt.profile == vt_profile_vt100 ? 0x7F : 0x7E;
    auto put = [mask, last_final](const Byte*& q, const Byte* e, uint16_t* cell, int room, uint16_t attribute) {
        int n = 0;
        for (;;) {
            if (vt.kanji_in == kanji_none)
                n += put_singles(q, e, cell + n, room - n, attribute, [](unsigned b) { return is_printable(b); });
            else
                n += put_jis_pairs(q, e, cell + n, room - n, attribute, mask);
            if (e - q < 3 || (q[0] & mask) != 0x1B) break;
            const int b = q[1] & mask, f = q[2] & mask;
            if ((b != '$' && b != '(') || f < 0x30 || f > last_final) break;
            vt_designate(b, f);
            q += 3;
            if (vt.state != vt_ground) break;  // -ansi: a character set that needs the print hook
        }
        return n;
    };
    return draw_line(p, end, put, true);
}

const Byte* jis_graphic_run(const Byte* p, const Byte* end, unsigned mask) {
    auto graphic = [mask](unsigned b) { return is_printable(b & mask); };
    if (p < end && graphic(*p) && vt.pending == 0 && vt.kana_shift == 0) {
        p = jis_line(p, end, mask);
        if (vt.state != vt_ground) return p;  // -ansi: the print hook takes the rest
    }
    if (!vt.kanji_in) {
        const unsigned add = vt.kana_shift ? 0x80 : 0;
        return draw_run(p, end, graphic, [mask, add](unsigned b) { return (b & mask) + add; }, add == 0);
    }
    // A waiting first half, or a byte left alone at the end of the run, goes
    // through jis_kanji_byte.
    auto pairs = [mask](const Byte*& q, const Byte* end, uint16_t* cell, int room, uint16_t attribute) {
        return put_jis_pairs(q, end, cell, room, attribute, mask);
    };
    while (p < end && graphic(*p)) {
        if (vt.pending == 0) {
            const Byte* q = draw_line(p, end, pairs);
            if (q != p) {
                p = q;
                continue;
            }
        }
        jis_kanji_byte(*p++ & mask);
    }
    return p;
}

const Byte* jis7_ground(const Byte* p, const Byte* end) {
    while (p < end && vt.state == vt_ground) {
        p = jis_graphic_run(p, end, 0x7F);
        if (p == end || vt.state != vt_ground) break;  // -ansi: a designation may set the print hook
        const int b = *p++ & 0x7F;
        if (b == 0x1B)
            p = sequences_and_text<true>(p, end, 0x7F);
        else
            vt_control(b);
    }
    return p;
}

const Byte* jis8_ground(const Byte* p, const Byte* end) {
    while (p < end && vt.state == vt_ground) {
        p = jis_graphic_run(p, end, 0xFF);
        if (p == end || vt.state != vt_ground) break;  // -ansi: a designation may set the print hook
        unsigned b = *p++;
        if (b == 0x1B) {
            p = sequences_and_text<true>(p, end, 0xFF);
        } else if (is_c0(b)) {
            vt_control(static_cast<int>(b));
        } else if (b <= 0x9F) {
            vt_c1(static_cast<int>(b));
        } else if (b != 0xFF) {
            // Upper half: single-byte kana; SO swaps the halves.
            screen_put_char(static_cast<uint8_t>(vt.kana_shift ? b - 0x80 : b));
        }
    }
    return p;
}

// ---- The codes' own states, one byte each --------------------------------------

// Shift-JIS: a lead byte that ended the previous block.
const Byte* sjis_own_state(const Byte* p) {
    if (vt.state != vt_second_byte) return drop_byte(p);
    if (sjis_trail(*p))
        draw_wide(vt.pending, *p++);
    else
        draw_substitute();
    vt.pending = 0;
    vt.state = vt_ground;
    return p;
}

const Byte* euc_own_state(const Byte* p) {
    switch (vt.state) {
    case vt_second_byte:
        if (euc_pair(static_cast<unsigned>(vt.pending), *p)) ++p;
        vt.pending = 0;
        vt.state = vt_ground;
        return p;
    case vt_single_shift3:  // SS3 without a pair after it has no effect
        if (euc_lead(*p)) {
            vt.pending = *p++;
            vt.state = vt_third_set_byte;
        } else {
            vt.state = vt_ground;
        }
        return p;
    case vt_third_set_byte:  // a set the console cannot show: one substitute
        if (euc_trail(*p)) ++p;
        draw_substitute();
        vt.pending = 0;
        vt.state = vt_ground;
        return p;
    case vt_single_shift:  // 0x31 and 0xB1 both give the kana 0xB1
        screen_put_char(static_cast<uint8_t>(*p++ | 0x80));
        vt.state = vt_ground;
        return p;
    default: return drop_byte(p);
    }
}

// ---- The driver -------------------------------------------------------------------

// What sets one code apart: its ground state, which takes bytes while the
// parser stays there, its own states after the parser's (a waiting lead byte,
// a single shift), and the mask every byte of a sequence goes through.
struct CodeVariant {
    const Byte* (*ground)(const Byte* p, const Byte* end);
    const Byte* (*own_state)(const Byte* p);
    unsigned mask;
};

constexpr CodeVariant sjis_code = {sjis_ground, sjis_own_state, 0xFF};
constexpr CodeVariant euc_code = {euc_ground, euc_own_state, 0xFF};
constexpr CodeVariant jis7_code = {jis7_ground, drop_byte, 0x7F};
constexpr CodeVariant jis8_code = {jis8_ground, drop_byte, 0xFF};

// Inlined into each receive routine, so the calls through the code's table
// become direct ones.
[[gnu::always_inline]] inline void receive_with(const CodeVariant& code, const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        switch (vt.state) {
        case vt_ground:
            p = vt.print_hook ? vt_hooked_ground(code.ground, p, end, code.mask) : code.ground(p, end);
            break;
        case vt_print_hooked: p = vt_hooked_ground(code.ground, p, end, code.mask); break;
        case vt_escape:
        case vt_escape_intermediate:
        case vt_control_sequence:
        case vt_string: p = vt_parse_run(p, end, code.mask); break;
        default: p = vt.print_hook ? vt_hooked_own_state(code.own_state, p) : code.own_state(p); break;
        }
    }
}

}  // namespace

void sjis_receive(const unsigned char* bytes, int count) { receive_with(sjis_code, bytes, count); }
void euc_receive(const unsigned char* bytes, int count) { receive_with(euc_code, bytes, count); }
void jis7_receive(const unsigned char* bytes, int count) { receive_with(jis7_code, bytes, count); }
void jis8_receive(const unsigned char* bytes, int count) { receive_with(jis8_code, bytes, count); }
