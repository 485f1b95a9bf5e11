// Text written straight into the cursor's line by the line codes' ground
// routines, and the alternation of sequences and ASCII text a screen being
// redrawn sends. Internal to the receive routines: every name has internal
// linkage, so each routine's copy is inlined and placed as its own code.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "emulation/short_sequence.h"
#include "emulation/vt_parser.h"
#include "platform/ext_cell.h"
#include "screen/screen.h"

namespace {

using Byte = unsigned char;

// The cursor's cell in the buffer, and in *room the cells from it to its
// line's end, when the cursor is on a line the writers may fill; -1 when it
// is not (off the buffer, below the scrolling region).
inline long long cursor_line(int* room) {
    const int row = screen.cursor_row, col = screen.cursor_col, cols = screen.cols;
    if ((row | col) < 0 || col >= cols || row > screen.scroll_bottom || row >= screen.rows) return -1;
    const long long start = static_cast<long long>(row) * cols + col;
    // A shift, not a division: a negative length stays negative.
    const int capacity = screen.buffer == nullptr ? 0 : screen.buffer_length >> 1;
    if (start >= capacity) return -1;
    // Below the capacity, an int.
    *room = std::min(cols - col, capacity - static_cast<int>(start));
    return start;
}

typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint16_t Cells8 __attribute__((vector_size(16)));

inline Cells8 widen8(const Byte* p, uint16_t attribute) {
    Bytes8 b;
    std::memcpy(&b, p, 8);
    return __builtin_convertvector(b, Cells8) | attribute;
}

typedef uint8_t Bytes4 __attribute__((vector_size(4)));
typedef uint16_t Cells4 __attribute__((vector_size(8)));

inline Cells4 widen4(const Byte* p, uint16_t attribute) {
    Bytes4 b;
    std::memcpy(&b, p, 4);
    return __builtin_convertvector(b, Cells4) | attribute;
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef char Chars16 __attribute__((vector_size(16)));
typedef int8_t Signed16 __attribute__((vector_size(16)));

// Sixteen lanes from blend_lanes + 16 - k take the first k of sixteen cells
// (k from 0 to 16), the old cells the rest.
constexpr uint16_t blend_lanes[32] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// Which of sixteen bytes are not printable ASCII, a bit each; the bits from
// 16 on set.
inline unsigned unprintable16(Bytes16 v) {
    // 0x20-0x7E moved to the bottom of the signed bytes, -128 to -34: one
    // signed compare finds them, and the mask of the others is its inverse.
    const Signed16 printable = (Signed16)(v + 0x60) < -33;
#if defined(__SSE2__)
    return ~static_cast<unsigned>(__builtin_ia32_pmovmskb128((Chars16)printable));
#else
    unsigned m = ~0u;
    for (int i = 0; i < 16; ++i) m &= ~((printable[i] & 1u) << i);
    return m;
#endif
}

// Whether text over cells [start, start + n) of the cursor's row may cut a
// wide glyph in two: its first cell a glyph's right half or its last a left
// half (only the UTF-8 code's words mark wide glyphs). One test for both,
// as such text is rare; the exact check is the caller's way.
inline bool cuts_wide_glyph(long long start, int n) {
    const ExtCell first = ext::role_of(screen.ext[start]), last = ext::role_of(screen.ext[start + n - 1]);
    return (first == ext::role_wide_right) | (last == ext::role_wide_left);
}

// A run of printable ASCII at the cursor while it fits on the cursor's line,
// sixteen bytes a step (the runs between a cursor position and the next
// sequence mostly end in the first step); its cells, words, changed span and
// cursor as screen_put_ascii_run leaves them. Returns p itself when the run
// cannot be put here this way (too few bytes or cells for a step, the cursor
// not on a line it may write, the line full, and with wide_words a wide
// glyph the run would cut), the caller's way then; the cells it wrote then
// hold what that way writes.
template <bool wide_words = false>
[[gnu::always_inline]] inline const Byte* ascii_run(const Byte* p, const Byte* end) {
    int room = 0;
    const long long start = cursor_line(&room);
    if (start < 0) return p;
    uint16_t* const cell = screen.buffer + start;
    const uint16_t attribute = screen.attribute_cell;
    const Bytes16 zero = {};
    int n = 0;
    while (room - n >= 16 && end - p >= 16) {
        Bytes16 v;
        std::memcpy(&v, p, 16);
        const int k = __builtin_ctz(unprintable16(v));
        // Each byte beside a zero byte: the cells in two halves.
        const Cells8 low =
            (Cells8)__builtin_shufflevector(v, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23) | attribute;
        const Cells8 high =
            (Cells8)__builtin_shufflevector(v, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31) |
            attribute;
        Cells8 take_low, take_high, old_low, old_high;
        std::memcpy(&take_low, blend_lanes + 16 - k, 16);
        std::memcpy(&take_high, blend_lanes + 24 - k, 16);
        std::memcpy(&old_low, cell + n, 16);
        std::memcpy(&old_high, cell + n + 8, 16);
        const Cells8 mixed_low = (low & take_low) | (old_low & ~take_low);
        const Cells8 mixed_high = (high & take_high) | (old_high & ~take_high);
        std::memcpy(cell + n, &mixed_low, 16);
        std::memcpy(cell + n + 8, &mixed_high, 16);
        p += k;
        n += k;
        if (k < 16) goto done;
    }
    if (room - n > 0 && end - p >= 16) {
        // The line's last cells: the m bytes that fit written in two
        // overlapping steps of 8 or 4 cells, or one by one below 4.
        Bytes16 v;
        std::memcpy(&v, p, 16);
        const int m = std::min(__builtin_ctz(unprintable16(v)), room - n);
        uint16_t* c = cell + n;
        if (m >= 8) {
            const Cells8 first = widen8(p, attribute), last = widen8(p + m - 8, attribute);
            std::memcpy(c, &first, 16);
            std::memcpy(c + m - 8, &last, 16);
        } else if (m >= 4) {
            const Cells4 first = widen4(p, attribute), last = widen4(p + m - 4, attribute);
            std::memcpy(c, &first, 8);
            std::memcpy(c + m - 4, &last, 8);
        } else {
            for (int i = 0; i < m; ++i) c[i] = static_cast<uint16_t>(attribute | p[i]);
        }
        p += m;
        n += m;
    }
done:
    if (n == 0) return p;
    if (screen.ext != nullptr) {
        if (wide_words && cuts_wide_glyph(start, n)) return p - n;
        screen_ext_run(start, n);
    }
    screen.dirty_start = std::min(screen.dirty_start, static_cast<int>(start));
    screen.dirty_end = std::max(screen.dirty_end, static_cast<int>(start + n));
    screen.cursor_col += n;
    return p;
}

// The cursor past a full line onto the next, the region scrolled when it
// was on the region's bottom row: what screen_put_char does before it puts
// a character there.
inline void wrap_full_line() {
    screen.cursor_row += 1;
    screen.cursor_col = 0;
    if (screen.cursor_row > screen.scroll_bottom) {
        screen_scroll_up(screen.scroll_top, screen.scroll_bottom);
        screen.cursor_row = screen.scroll_bottom;
    }
}

// ESC met in the ground state, p after it: the sequence, the text after it
// and the sequences after that text for as long as they alternate, as a
// screen being redrawn sends them (mostly a short run of ASCII between two
// sequences), without a return to the ground routine for each; anything
// else is left to it. The JIS codes (jis set) show printable bytes as ASCII
// only between ESC ( B and ESC $ B and without a kana shift (a first half
// left waiting stays so beside them). wide_words as for ascii_run.
template <bool jis, bool wide_words = false>
inline const Byte* sequences_and_text(const Byte* p, const Byte* end, unsigned mask) {
    for (;;) {
        // The short shapes here, as the parser would take them, without its
        // two calls; the rest through it.
        ShortSequence s;
        if (end - p >= 9 && read_short_sequence(p, mask, s)) {
            set_short_registers(s);
            if (s.final_byte == 'H') vt.actions->cursor_position(s.first, s.second);
            else vt_dispatch_short(static_cast<int>(s.final_byte));
            p += s.length;
            // -ansi: a cursor move may have set the print hook. Either
            // leaves the ground routine, so one test asks for both.
            if ((vt.print_hook | vt.state) != 0) [[unlikely]] {
                if (vt.print_hook && vt.state == vt_ground) vt.state = vt_print_hooked;
                return p;
            }
            if (p >= end) return p;
        } else {
            p = vt_parse_escape(p, end, mask);
            if (p >= end || vt.state != vt_ground) return p;
        }
        if (jis && (vt.kanji_in != kanji_none || vt.kana_shift != 0)) return p;
        if (is_printable(*p)) {
            for (;;) {
                const Byte* q = ascii_run<wide_words>(p, end);
                if (q == p || q >= end) return q;
                p = q;
                // Text on past a full line: the cursor wraps (and the
                // region scrolls from its bottom row) as every ground
                // routine wraps before the next character, and the run goes
                // on from it on the next line (or the ground routine puts it
                // there, when the run cannot).
                if (screen.cursor_col != screen.cols || !is_printable(*p)) break;
                wrap_full_line();
            }
            if (p >= end) return p;
        }
        if ((*p & mask) != 0x1B) {
            // Line feeds after it, as a region is scrolled from its bottom
            // row, in one step.
            if ((*p & mask) != 0x0A || end - p < 2 || (p[1] & mask) != 0x0A) return p;
            p = vt_line_feed_run(p + 1, end, mask);
            if (p >= end || vt.state != vt_ground || (*p & mask) != 0x1B) return p;
        }
        ++p;
    }
}

}  // namespace
