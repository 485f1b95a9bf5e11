// The UTF-8 line code: received bytes decoded into code points, each shown
// as itself in the cells utf8proc gives it; escape and control sequences go
// to the same parser as the other codes', so the profile in use applies.
// Typed text goes out as the UTF-8 the input method gave.
#include "emulation/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "emulation/kanji.h"
#include "emulation/text_runs.h"
#include "emulation/vt_parser.h"
#include "link/link.h"
#include "platform/key_decoder.h"
#include "platform/sjis.h"
#include "platform/unicode.h"
#include "screen/screen.h"

namespace {

// A character whose bytes are split between two blocks waits in vt.pending:
// the bits so far, the continuation bytes still to come and the range the
// next one must lie in. The flag keeps it non-zero (an E0 lead has no bits
// yet), and any non-zero vt.pending sends every byte through the ground
// routine, also in the -ansi profile's hooked ground state.
constexpr int partial_flag = 1 << 30;
constexpr int bits_mask = 0x1FFFFF;
constexpr int need_shift = 24;  // 2 bits
constexpr int range_shift = 26; // 3 bits

// Which bytes may come next after a lead byte: the second byte of E0, ED,
// F0 and F4 is narrower (no overlong forms, no surrogates, nothing past
// U+10FFFF); every other continuation byte is 80-BF.
enum Range : int { any_continuation = 0, from_a0 = 1, to_9f = 2, from_90 = 3, to_8f = 4 };
constexpr Byte range_low[] = {0x80, 0xA0, 0x80, 0x90, 0x80};
constexpr Byte range_high[] = {0xBF, 0xBF, 0x9F, 0xBF, 0x8F};

struct Lead {
    int need;   // continuation bytes; -1: the byte cannot start a character
    int bits;   // the lead's bits of the code point
    Range range;
};

constexpr Lead lead_of(unsigned b) {
    if (b >= 0xC2 && b <= 0xDF) return {1, static_cast<int>(b & 0x1F), any_continuation};
    if (b >= 0xE0 && b <= 0xEF)
        return {2, static_cast<int>(b & 0x0F), b == 0xE0 ? from_a0 : b == 0xED ? to_9f : any_continuation};
    if (b >= 0xF0 && b <= 0xF4)
        return {3, static_cast<int>(b & 0x07), b == 0xF0 ? from_90 : b == 0xF4 ? to_8f : any_continuation};
    return {-1, 0, any_continuation};
}

constexpr bool in_range(unsigned b, Range r) { return b >= range_low[r] && b <= range_high[r]; }

// A decoded character: shown in its width; a format character is left out,
// and what else has no glyph (a control, an unassigned code point) is the
// replacement character.
inline void put_code_point(uint32_t cp) {
    int w = unicode::cell_width(cp);
    if (w < 0) {
        if (unicode::is_format(cp)) return;
        cp = unicode::replacement;
        w = 1;
    }
    screen_put_code_point(cp, w);
}

inline void put_replacement() { screen_put_code_point(unicode::replacement, 1); }

// unicode::cell_width + 2 for the first four planes (emoji and the rarer
// ideographs among them), 0 where it is not known: the Basic Multilingual
// Plane's from the first look on, the other planes' as they are asked for.
// Below 0x80 it stays 0, as only an overlong form decodes to such a value
// there, and the writers leave a 0 to the byte by byte decoder. With the
// width + 2, an and of several tells whether all are narrow (3) or all
// wide (4).
int8_t width_cache[0x40000];

const int8_t* widths_plus2() {
    static const bool filled = [] {
        const int8_t* const bmp = unicode::bmp_widths();
        for (uint32_t cp = 0x80; cp < 0x10000; ++cp) width_cache[cp] = static_cast<int8_t>(bmp[cp] + 2);
        return true;
    }();
    (void)filled;
    return width_cache;
}

inline int width_of(uint32_t cp) {
    if (cp < 0x10000) return unicode::bmp_widths()[cp];
    if (cp >= sizeof width_cache) return unicode::cell_width(cp);
    int8_t& known = width_cache[cp];
    if (known == 0) known = static_cast<int8_t>(unicode::cell_width(cp) + 2);
    return known - 2;
}

// Keeps the start of a character that the block cut short.
void hold_sequence(const Byte* p, const Byte* end) {
    const Lead lead = lead_of(*p);
    int bits = lead.bits, need = lead.need;
    Range range = lead.range;
    for (const Byte* q = p + 1; q < end; ++q) {
        bits = bits << 6 | (*q & 0x3F);
        --need;
        range = any_continuation;
    }
    vt.pending = partial_flag | need << need_shift | range << range_shift | bits;
}

// A lead byte at p: its character in cp, or the replacement for the maximal
// part of it that is well formed. Returns the bytes taken; 0 when the
// sequence is well formed so far but ends at end.
inline int decode_sequence(const Byte* p, const Byte* end, uint32_t& cp) {
    // Well-formed two- and three-byte characters first, checked at once.
    const unsigned b0 = p[0];
    if (b0 >= 0xE0 && b0 <= 0xEF && end - p >= 3) {
        const unsigned b1 = p[1], b2 = p[2];
        const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 >= low && b1 <= high && (b2 & 0xC0) == 0x80) {
            cp = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
            return 3;
        }
    } else if (b0 >= 0xC2 && b0 <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        cp = (b0 & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    const Lead lead = lead_of(b0);
    cp = unicode::replacement;
    if (lead.need < 0) return 1;
    uint32_t bits = static_cast<uint32_t>(lead.bits);
    Range range = lead.range;
    for (int k = 1; k <= lead.need; ++k) {
        if (p + k >= end) return 0;
        if (!in_range(p[k], range)) return k;
        bits = bits << 6 | (p[k] & 0x3F);
        range = any_continuation;
    }
    cp = bits;
    return lead.need + 1;
}

// Four bytes from p, the first in the lowest bits.
inline uint32_t load4(const Byte* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap32(x);
#endif
    return x;
}

// The bits of a three-, two- or four-byte character's first bytes that its
// shape fixes (the lead's length bits, each continuation byte's 10), and
// their values: bytes x have that shape when (x ^ value) & fixed is 0. The
// xor keeps the code point's bits. Of the four-byte characters only those
// with the lead F0 are taken this way: planes 1 to 3, whose widths are kept.
constexpr uint32_t three_fixed = 0xC0C0F0, three_value = 0x8080E0;
constexpr uint32_t two_fixed = 0xC0E0, two_value = 0x80C0;
constexpr uint32_t four_fixed = 0xC0C0C0FF, four_value = 0x808080F0;

// The code point of a three-, two- or four-byte character (lead F0) in the
// low bytes of x.
inline uint32_t three_byte(uint32_t x) { return (x & 0x0F) << 12 | (x & 0x3F00) >> 2 | (x & 0x3F0000) >> 16; }
inline uint32_t two_byte(uint32_t x) { return (x & 0x1F) << 6 | (x & 0x3F00) >> 8; }
inline uint32_t four_byte(uint32_t x) { return (x & 0x3F00) << 4 | (x & 0x3F0000) >> 10 | (x & 0x3F000000) >> 24; }

// Where a run's cells and words stand, and the word its last cell held.
struct RunCursor {
    uint16_t* cell;
    ExtCell* word;
    ExtCell last_before;
};

// What stays through a run: its first word and the word past its last, the
// style or'ed into its words and the attribute into its cells.
struct RunPlace {
    ExtCell* first;
    ExtCell* word_end;
    ExtCell style;
    uint16_t attribute;
};

// The glyph before the cursor among the run's words (first: the run's
// first word), nullptr when none is written yet.
inline ExtCell* last_glyph(ExtCell* first, ExtCell* word) {
    if (word == first) return nullptr;
    return ext::role_of(word[-1]) == ext::role_wide_right ? word - 2 : word - 1;
}

inline void join_mark(ExtCell* glyph, uint32_t cp) {
    if (ext::mark_of(*glyph) == 0) *glyph |= static_cast<ExtCell>(cp) << ext::mark_shift;
}

// How many of eight 16-bit lanes, from the first, hold a two-byte
// character's shape (its lead in the low byte): 0 where the bytes do not
// come in that order.
inline int two_byte_lanes(Cells8 lanes) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const auto off = ((lanes ^ two_value) & two_fixed) != 0;
    return __builtin_ctz(static_cast<unsigned>(__builtin_ia32_pmovmskb128((Chars16)off)) | 0x10000u) >> 1;
#else
    (void)lanes;
    return 0;
#endif
}

// A four-byte character with the lead F0 is no overlong form.
constexpr bool past_first_plane(uint32_t cp) { return cp >= 0x10000; }

// The common characters (printable ASCII, well-formed two-, three- and
// four-byte characters of a known width that fit, two-byte marks after a
// glyph) from q on into the run; tab is widths_plus2(). A leaf, so that its
// cursors stay in registers; returns where the first character it leaves to
// the caller is. A word of wide three-byte, narrow two- or three-byte or wide
// four-byte characters goes on in a shorter loop that checks only its own
// shape.
[[gnu::noinline]] const Byte* take_common(const Byte* q, const Byte* const end, RunCursor& at, const RunPlace& place,
                                          const int8_t* const tab) {
    uint16_t* cell = at.cell;
    ExtCell* word = at.word;
    ExtCell last_before = at.last_before;
    const ExtCell style = place.style;
    // Four bytes from q may be read while q < end4 (never, when fewer than
    // four are left now). The run's last word: a narrow glyph fits while
    // word <= last, a wide one while word < last. (The run's first word and
    // its attribute are read where they are needed: few registers are left.)
    const Byte* const end4 = end - std::min<std::ptrdiff_t>(3, end - q);
    ExtCell* const last = place.word_end - 1;
    // Four cells of a glyph whose 16-bit cell has no character of its own.
    const uint64_t unknown4 = (place.attribute | '?') * 0x0001000100010001ull;
    auto narrow = [&](uint32_t cp, uint16_t c) __attribute__((always_inline)) {
        last_before = *word;
        *cell++ = c;
        *word++ = cp | style;
    };
    auto wide_words = [&](ExtCell* at, uint32_t cp) __attribute__((always_inline)) {
        at[0] = cp | style | ext::role_wide_left;
        at[1] = cp | style | ext::role_wide_right;
    };
    auto wide = [&](uint32_t cp) __attribute__((always_inline)) {
        last_before = word[1];
        std::memcpy(cell, &unknown4, 4);
        wide_words(word, cp);
        cell += 2;
        word += 2;
    };
    // Up to eight narrow two-byte characters from sixteen bytes (the caller
    // has checked that they and eight cells are there): their shapes tested
    // and code points taken in 16-bit lanes, the widths one by one, the
    // cells in one store that keeps the old ones past them. Returns how many.
    const Cells8 unknown8 = {static_cast<uint16_t>(unknown4), static_cast<uint16_t>(unknown4),
                             static_cast<uint16_t>(unknown4), static_cast<uint16_t>(unknown4),
                             static_cast<uint16_t>(unknown4), static_cast<uint16_t>(unknown4),
                             static_cast<uint16_t>(unknown4), static_cast<uint16_t>(unknown4)};
    auto two_byte_eight = [&]() __attribute__((always_inline)) -> int {
        Cells8 lanes;
        std::memcpy(&lanes, q, 16);
        const int n = two_byte_lanes(lanes);
        const Cells8 cps = (lanes & 0x1F) << 6 | (lanes >> 8 & 0x3F);
        uint16_t each[8];
        std::memcpy(each, &cps, sizeof each);
        int k = 0;
        for (; k < n; ++k) {
            const uint32_t cp = each[k];
            if (tab[cp] != 3) break;
            last_before = word[k];
            word[k] = cp | style;
        }
        Cells8 take, old;
        std::memcpy(&take, blend_lanes + 16 - k, 16);
        std::memcpy(&old, cell, 16);
        const Cells8 mixed = (unknown8 & take) | (old & ~take);
        std::memcpy(cell, &mixed, 16);
        q += 2 * k;
        cell += k;
        word += k;
        return k;
    };
    // The space after a word, taken where the word's loop ends.
    auto take_space = [&]() __attribute__((always_inline)) {
        if (*q == ' ' && word <= last) {
            narrow(0, static_cast<uint16_t>(' ' | place.attribute));
            ++q;
        }
    };
    while (q < end) {
        const unsigned b0 = *q;
        if (b0 < 0x80) {
            if (b0 - 0x20 >= 0x5F || word > last) break;
            narrow(0, static_cast<uint16_t>(b0 | place.attribute));
            ++q;
            continue;
        }
        if (q >= end4) break;
        // Two- and three-byte characters from one word. A wide one is well
        // formed (no overlong form or surrogate has that width), a narrow
        // three-byte one when it is no overlong form.
        uint32_t x = load4(q);
        if (((x ^ three_value) & three_fixed) == 0) {
            uint32_t cp = three_byte(x);
            const int t = tab[cp];
            if (t == 4 && word < last) {
                // More wide ones after it (a word in one script); when the
                // bytes left hold three for every two cells left, only the
                // cells bound the loop.
                wide(cp);
                q += 3;
                auto more_wide = [&](auto bytes_bound) __attribute__((always_inline)) {
                    for (;;) {
                        if ((decltype(bytes_bound)::value && q >= end4) || word >= last) break;
                        x = load4(q) ^ three_value;
                        if ((x & three_fixed) != 0) {
                            take_space();
                            break;
                        }
                        cp = three_byte(x);
                        if (tab[cp] != 4) break;
                        wide(cp);
                        q += 3;
                    }
                };
                if (end4 - q > 2 * (last - word))
                    more_wide(std::false_type{});
                else
                    more_wide(std::true_type{});
                continue;
            }
            if (t == 3 && cp >= 0x800 && word <= last) {
                narrow(cp, static_cast<uint16_t>(unknown4));
                q += 3;
                for (;;) {
                    if (q >= end4 || word > last) break;
                    x = load4(q) ^ three_value;
                    if ((x & three_fixed) != 0) {
                        take_space();
                        break;
                    }
                    cp = three_byte(x);
                    if (tab[cp] != 3 || cp < 0x800) break;
                    narrow(cp, static_cast<uint16_t>(unknown4));
                    q += 3;
                }
                continue;
            }
        } else if (((x ^ two_value) & two_fixed) == 0) {
            // An overlong form (lead C0 or C1) decodes below 0x80, where tab
            // holds 0.
            uint32_t cp = two_byte(x);
            const int t = tab[cp];
            if (t == 3 && word <= last) {
                // More narrow two-byte ones after it, and the marks that
                // join them.
                narrow(cp, static_cast<uint16_t>(unknown4));
                q += 2;
                for (;;) {
                    if (end - q >= 16 && last - word >= 7) {
                        // Eight lanes of two bytes at a time: the first
                        // that is no narrow two-byte character ends the
                        // step and is looked at below.
                        if (two_byte_eight() == 8) continue;
                    }
                    if (q >= end4) break;
                    x = load4(q) ^ two_value;
                    if ((x & two_fixed) != 0) {
                        take_space();
                        break;
                    }
                    cp = two_byte(x);
                    const int next = tab[cp];
                    if (next == 2) {  // a mark, on the narrow glyph just written
                        join_mark(word - 1, cp);
                        q += 2;
                        continue;
                    }
                    if (next != 3 || word > last) break;
                    narrow(cp, static_cast<uint16_t>(unknown4));
                    q += 2;
                }
                continue;
            }
            if (t == 2 && word != place.first) {  // a mark, after the run's last glyph
                join_mark(last_glyph(place.first, word), cp);
                q += 2;
                continue;
            }
        } else if (((x ^ four_value) & four_fixed) == 0) {
            // Four bytes: well formed when the value is past the first plane
            // (no overlong form); a width not yet kept is left to the caller.
            uint32_t cp = four_byte(x);
            if (past_first_plane(cp)) {
                const int t = tab[cp];
                if (t == 4 && word < last) {
                    wide(cp);
                    q += 4;
                    for (;;) {
                        if (q >= end4 || word >= last) break;
                        x = load4(q) ^ four_value;
                        if ((x & four_fixed) != 0) {
                            take_space();
                            break;
                        }
                        cp = four_byte(x);
                        if (!past_first_plane(cp) || tab[cp] != 4) break;
                        wide(cp);
                        q += 4;
                    }
                    continue;
                }
                if (t == 3 && word <= last) {
                    narrow(cp, static_cast<uint16_t>(unknown4));
                    q += 4;
                    continue;
                }
            }
        }
        break;
    }
    at = {cell, word, last_before};
    return q;
}

// Characters from p on (printable ASCII among them) decoded straight into
// the cursor's line while they fit, as take_collected puts them. Returns p
// when the first is no glyph that fits there (a mark, a character the block
// cut short, one that wraps or scrolls): take_collected puts those.
const Byte* take_written(const Byte* p, const Byte* end) {
    ScreenRun run;
    if (!screen_run_open(run)) return p;
    const int8_t* const tab = widths_plus2();
    ExtCell* const first = run.words;
    ExtCell* const word_end = run.words + run.room;
    const uint16_t unknown = static_cast<uint16_t>('?' | run.attribute);
    RunCursor at = {run.cells, run.words, 0};
    const RunPlace place = {first, word_end, run.style, run.attribute};
    const Byte* q = p;
    for (;;) {
        q = take_common(q, end, at, place, tab);
        // The character take_common left: no printable ASCII that fits, or
        // one to decode byte by byte.
        if (q >= end || *q < 0x80) break;
        uint32_t cp;
        const int k = decode_sequence(q, end, cp);
        if (k == 0) break;
        int w = width_of(cp);
        if (w < 0) {
            if (unicode::is_format(cp)) {
                q += k;
                continue;
            }
            cp = unicode::replacement;
            w = 1;
        }
        if (w == 0) {
            // A mark before the run's first glyph joins the cell before the
            // cursor, which the run does not write.
            if (ExtCell* glyph = last_glyph(first, at.word))
                join_mark(glyph, cp);
            else
                screen_put_code_point(cp, 0);
            q += k;
            continue;
        }
        if (word_end - at.word < w) break;
        if (w == 1) {
            at.last_before = *at.word;
            *at.cell++ = unknown;
            *at.word++ = cp | run.style;
        } else {
            at.last_before = at.word[1];
            at.cell[0] = at.cell[1] = unknown;
            at.word[0] = cp | run.style | ext::role_wide_left;
            at.word[1] = cp | run.style | ext::role_wide_right;
            at.cell += 2;
            at.word += 2;
        }
        q += k;
    }
    const int cells = static_cast<int>(at.word - first);
    if (cells > 0) screen_run_close(run, cells, at.last_before);
    return q;
}

// Characters from the lead byte at p on (printable ASCII among them),
// decoded a line's worth at a time and put together while they fit on the
// cursor's line; the one that wraps or scrolls is put alone. Returns where the next byte is: at end when a
// character the block cut short waits in vt.pending.
const Byte* take_collected(const Byte* p, const Byte* end) {
    constexpr int run_max = 64;
    uint32_t cps[run_max];
    int8_t widths[run_max];
    const Byte* after[run_max];
    const int room = std::max(screen.cols - screen.cursor_col, 1);
    int n = 0, cells = 0;
    const Byte* q = p;
    while (n < run_max && cells < room && q < end) {
        if (*q < 0x80) {
            // Printable ASCII joins the run; anything else ends it.
            if (*q < 0x20 || *q == 0x7F) break;
            cps[n] = *q++;
            widths[n] = 1;
            after[n++] = q;
            cells += 1;
            continue;
        }
        uint32_t cp;
        const int k = decode_sequence(q, end, cp);
        if (k == 0) break;
        q += k;
        int w = width_of(cp);
        if (w < 0) {
            if (unicode::is_format(cp)) {
                // Left out; taken now when nothing is before it.
                if (n == 0) p = q;
                continue;
            }
            cp = unicode::replacement;
            w = 1;
        }
        cps[n] = cp;
        widths[n] = static_cast<int8_t>(w);
        after[n++] = q;
        cells += w;
    }
    if (n == 0) {
        if (q < end && *q >= 0x80) {
            hold_sequence(q, end);
            return end;
        }
        return q;
    }
    int put = screen_put_code_points(cps, widths, n);
    if (put == 0) {
        if (cps[0] < 0x80)
            screen_put_char(static_cast<uint8_t>(cps[0]));
        else
            screen_put_code_point(cps[0], widths[0]);
        put = 1;
    }
    return after[put - 1];
}

const Byte* take_run(const Byte* p, const Byte* end) {
    const Byte* q = take_written(p, end);
    return q != p ? q : take_collected(p, end);
}

// One byte for the character that waits: taken (returns true), or it breaks
// the character, which becomes the replacement, and is left for a fresh look.
bool continue_sequence(unsigned b) {
    const int pending = vt.pending;
    const Range range = static_cast<Range>(pending >> range_shift & 7);
    vt.pending = 0;
    if (!in_range(b, range)) {
        put_replacement();
        return false;
    }
    const int bits = (pending & bits_mask) << 6 | (b & 0x3F);
    const int need = (pending >> need_shift & 3) - 1;
    if (need == 0)
        put_code_point(static_cast<uint32_t>(bits));
    else
        vt.pending = partial_flag | need << need_shift | any_continuation << range_shift | bits;
    return true;
}

const Byte* utf8_ground(const Byte* p, const Byte* end) {
    while (p < end && vt.state == vt_ground) {
        const unsigned b = *p;
        if (vt.pending != 0) {
            if (continue_sequence(b)) {
                ++p;
                continue;
            }
            // The -ansi profile's hooked ground gives one byte at a time and
            // takes a printable byte itself once nothing waits.
            if (vt.print_hook) return p;
            continue;
        }
        if (b >= 0x20 && b < 0x7F) {
            if (const Byte* q = ascii_run<true>(p, end); q != p) {
                p = q;
                continue;
            }
            const int n = screen_put_ascii_run(p, static_cast<int>(end - p));
            if (n > 0) {
                p += n;
            } else {
                screen_put_char(static_cast<uint8_t>(b));
                ++p;
            }
            continue;
        }
        if (b >= 0x80) {
            p = take_run(p, end);
            continue;
        }
        ++p;
        if (b == 0x1B)
            p = sequences_and_text<false, true>(p, end, 0xFF);
        else
            vt_control(static_cast<int>(b));
    }
    return p;
}

void utf8_reset() { emulation_reset(); }

}  // namespace

void utf8_receive(const unsigned char* bytes, int count) {
    const Byte* p = bytes;
    const Byte* end = bytes + (count > 0 ? count : 0);
    while (p < end) {
        switch (vt.state) {
        case vt_ground:
            p = vt.print_hook ? vt_hooked_ground(utf8_ground, p, end, 0xFF) : utf8_ground(p, end);
            break;
        case vt_print_hooked: p = vt_hooked_ground(utf8_ground, p, end, 0xFF); break;
        case vt_escape:
        case vt_escape_intermediate:
        case vt_control_sequence:
        case vt_string: p = vt_parse_run(p, end, 0xFF); break;
        default:  // no state of the other codes is entered here
            vt.state = vt_ground;
            break;
        }
    }
}

// Typed text as UTF-8: Shift-JIS from the keyboard (a lead byte waits for
// its trail) becomes its character's UTF-8; a byte the keyboard passed as
// UTF-8 goes out as it is. Ctrl-Space and the extended keys as in every code.
void utf8_key(int ch, int scan, int shift_state) {
    constexpr int ctrl_mask = 0x504;
    std::string out;
    if (scan == utf8_byte_scan) {
        out += static_cast<char>(ch);
    } else if (key_state.pending == key_lead_waits) {
        const uint32_t cp = sjis::pair_to_unicode(static_cast<uint8_t>(key_state.lead), static_cast<uint8_t>(ch));
        key_state.pending = 0;
        key_state.lead = 0;
        sjis::append_utf8(out, cp != 0 ? cp : unicode::replacement);
    } else if ((ch == 0x20 && (shift_state & ctrl_mask) != 0) || (ch == 0x00 && scan == 0)) {
        out += '\0';
    } else if ((ch == 0x00 || ch == 0xE0) && scan != 0) {
        function_key(scan);
        return;
    } else if (sjis::is_lead(static_cast<uint8_t>(ch))) {
        key_state.lead = ch;
        key_state.pending = key_lead_waits;
        return;
    } else if (sjis::is_half_kana(static_cast<uint8_t>(ch))) {
        sjis::append_utf8(out, sjis::single_to_unicode(static_cast<uint8_t>(ch)));
    } else {
        out += static_cast<char>(ch);
    }
    link_send(reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
}

const EmulationOps utf8_emulation = {"VT100 UTF-8", "VT100", utf8_reset, utf8_receive, utf8_key};
