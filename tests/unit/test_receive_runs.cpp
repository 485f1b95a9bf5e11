// The receive routines take runs of characters and whole sequences in one
// step. Here each is checked against a plain reading of its byte table and of
// the parser's escape and control sequence tables, one decision per byte, on
// random host input cut into random blocks: cells, cursor, changed span,
// shows, emulation state and sequence registers must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/kanji.h"
#include "emulation/vt_actions.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

// The value picks a branch in reference_byte and a routine in receive_of. A failed comparison
// prints it as a number: sjis is 0, euc 1, jis7 2, jis8 3.
enum Variant { sjis, euc, jis7, jis8 };
using ReceiveFn = void (*)(const unsigned char*, int);

// Clearing happens at the start of a control sequence, not at its end. The actions read p[0] and
// p[1] whatever the count, so an omitted parameter has to be 0, and the values of a finished
// sequence stay behind for take_picture to compare.
void reference_start_sequence() {
    std::fill(std::begin(vt.params), std::end(vt.params), 0);
    std::fill(std::begin(vt.inters), std::end(vt.inters), 0);
    vt.param_count = vt.param_seen = vt.inter_count = 0;
    vt.state = 3;
}

// The eighth intermediate is still stored at index 7, then the sequence is given up. In "\x1b[
// !\"#$%&'q" the quote before q is the eighth, so q arrives in state 0 and is read as plain text.
void reference_intermediate(int b) {
    vt.inters[vt.inter_count++] = b;
    if (vt.inter_count > 7) vt.state = 0;
}

// The final byte of a control sequence and the action it calls.
void reference_final(int b) {
    const int32_t* p = vt.params;
    switch (b) {
    case 'A': vt_cursor_up(p[0]); break;
    case 'B': vt_cursor_down(p[0]); break;
    case 'C': vt_cursor_forward(p[0]); break;
    case 'D': vt_cursor_back(p[0]); break;
    case 'H': case 'f': vt_cursor_position(p[0], p[1]); break;
    case 'J': vt_erase_display(p[0]); break;
    case 'K': vt_erase_line(p[0]); break;
    case 'L': vt_insert_lines(p[0]); break;
    case 'M': vt_delete_lines(p[0]); break;
    case 'S': vt_save_cursor(); break;
    // The count was settled before this call: "\x1b[m" passes 0 and "\x1b[1;7m" passes 2.
    case 'm': vt_set_attributes(p, vt.param_count); break;
    case 'n': vt_status_report(p[0]); break;
    case 'r': vt_set_region(p[0], p[1]); break;
    case 'u': vt_restore_cursor(); break;
    default: break;
    }
}

// One byte in state 1, 2 or 3 (after ESC, after an intermediate, inside a
// control sequence), exactly as the parser's tables say.
void reference_sequence_byte(int b) {
    switch (vt.state) {
    case 1:
        if (b < 0x20) {
            // A control acts in the middle of a sequence. Nothing is reset here, so the sequence
            // goes on with the next byte unless vt_control itself changes the state.
            vt_control(b);
        } else if (b <= 0x2F) {
            std::fill(std::begin(vt.inters), std::end(vt.inters), 0);
            vt.inters[0] = b;
            vt.inter_count = 1;
            vt.state = 2;
        } else if (b == '[') {
            // '[' lies inside the 0x40 to 0x5F range of the next test, so it has to be tested
            // first.
            reference_start_sequence();
        } else if (b >= 0x40 && b <= 0x5F) {
            // Adding 0x40 turns the two-byte form into the single C1 byte: ESC D (0x44) becomes
            // 0x84.
            vt_c1(b + 0x40);
        } else {
            // The state goes back to 0 before the action runs, so a state set by the action is not
            // overwritten. Bytes other than 7, 8 and c just end the escape and draw nothing.
            vt.state = 0;
            if (b == '7') vt_save_cursor();
            if (b == '8') vt_restore_cursor();
            if (b == 'c') vt_full_reset();
        }
        return;
    case 2:
        if (b < 0x20) {
            vt_control(b);
        } else if (b <= 0x2F) {
            reference_intermediate(b);
        } else {
            // Only the first intermediate decides. ESC $ ( D has '$' in inters[0] and '(' after
            // it, so it sets kanji_in to 2, while ESC $ B sets it to 1 and ESC ( B to 0.
            if (b <= 0x7F && vt.inters[0] == '$') vt.kanji_in = b == '@' || b == 'B' ? 1 : 2;
            if (b <= 0x7F && vt.inters[0] == '(') vt.kanji_in = 0;
            vt.state = 0;
        }
        return;
    default:
        if (b < 0x20) {
            vt_control(b);
        } else if (b <= 0x2F) {
            reference_intermediate(b);
        } else if (b >= '0' && b <= '9') {
            vt.param_seen = 1;
            // The sum is made in 64 bits and clamped at each digit, so it cannot overflow:
            // 2147483647 is kept, and 2147483648 becomes 2147483647.
            const int64_t x = int64_t{vt.params[vt.param_count]} * 10 + (b - '0');
            vt.params[vt.param_count] = x > INT32_MAX ? INT32_MAX : static_cast<int32_t>(x);
        } else if (b == ';') {
            vt.param_seen = 1;
            // Index 7 is the last one used. The eighth semicolon ends the sequence, so in
            // "\x1b[1;2;3;4;5;6;7;8;9m" the "9m" is read as text.
            if (++vt.param_count > 7) vt.state = 0;
        } else if (b <= 0x3F) {
            // Bytes such as '?' and ':' are not stored, but they count as a parameter seen:
            // "\x1b[?m" reaches vt_set_attributes with one parameter of 0.
            vt.param_seen = 1;
        } else if (b <= 0x7F) {
            // param_count has counted semicolons so far, so the last parameter is added here. The
            // cap of 7 means that with eight parameters the last is stored in params[7] but not
            // counted.
            if (vt.param_seen) vt.param_count = std::min(vt.param_count + 1, 7);
            vt.state = 0;
            reference_final(b);
        } else {
            vt.state = 0;
        }
        return;
    }
}

// One byte, exactly as the tables say.
void reference_byte(Variant v, int byte) {
    // The top bit goes before anything else is decided, inside sequences too, so for jis7 the byte
    // 0x9B acts as ESC (0x1B).
    const int b = v == jis7 ? byte & 0x7F : byte;
    if (vt.state >= 1 && vt.state <= 3) {
        reference_sequence_byte(b);
        return;
    }
    auto substitute = [] { screen_put_wide_char(0x81, 0xAC); };
    // Here a waiting first byte is marked by a nonzero vt.pending and not by vt.state. Zero can
    // mean "none" because the callers pass only 0x20 to 0x7E. With kanji_in at 2 the pair is still
    // consumed as two bytes but drawn as one substitute.
    auto jis_graphic = [&](int c) {
        if (!vt.kanji_in) {
            screen_put_char(static_cast<uint8_t>(vt.kana_shift ? c + 0x80 : c));
        } else if (vt.pending == 0) {
            vt.pending = c;
        } else if (vt.kanji_in == 1) {
            BytePair s = jis_to_sjis(vt.pending, c);
            screen_put_wide_char(static_cast<uint8_t>(s.first), static_cast<uint8_t>(s.second));
            vt.pending = 0;
        } else {
            substitute();
            vt.pending = 0;
        }
    };
    // A byte that cannot be a second byte ends a pair and is then taken in
    // the ground state.
    switch (v) {
    case sjis:
        // For example 0x82 0x3F draws the substitute and then '?', and 0x81 followed by ESC draws
        // the substitute and then starts the escape. 0x7F counts as a second byte here.
        if (vt.state == 4) {
            vt.state = 0;
            if (b >= 0x40) {
                screen_put_wide_char(static_cast<uint8_t>(vt.pending), static_cast<uint8_t>(b));
                return;
            }
            substitute();
        }
        // 0x80 and 0xFC to 0xFF match no branch and are dropped. 0x9B is a lead byte in this
        // variant, not a C1 control.
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) {
            screen_put_char(static_cast<uint8_t>(b));
        } else if (b < 0x20 || b == 0x7F) {
            vt_control(b);
        } else if ((b >= 0x81 && b <= 0xA0) || (b >= 0xE0 && b <= 0xFB)) {
            vt.pending = b;
            vt.state = 4;
        }
        return;
    case euc:
        // The broken pair 0xA4 0x8E draws the substitute, and 0x8E then goes on to set state 5, so
        // a following 0xB1 is drawn as a single character. The whole run 0x8F 0xB0 0xA1 draws one
        // substitute.
        if (vt.state == 4 || vt.state == 7) {  // 7: the pair after SS3, not shown
            const bool shown = vt.state == 4, whole = b >= 0xA1;
            vt.state = 0;
            if (shown && whole) {
                BytePair s = jis_to_sjis(vt.pending & 0x7F, b & 0x7F);
                screen_put_wide_char(static_cast<uint8_t>(s.first), static_cast<uint8_t>(s.second));
            } else {
                substitute();
            }
            vt.pending = 0;
            if (whole) return;
        } else if (vt.state == 6) {  // after SS3: a lead starts the pair, anything else is itself
            vt.state = 0;
            if (b >= 0xA1) {
                vt.pending = b;
                vt.state = 7;
                return;
            }
        }
        // The byte after 0x8E is drawn whatever it is, even a control: '1' (0x31) becomes 0xB1.
        // This test therefore comes before the range checks.
        if (vt.state == 5) {
            screen_put_char(static_cast<uint8_t>(b < 0x80 ? b + 0x80 : b));
            vt.state = 0;
        } else if (b >= 0x20 && b <= 0x7E) {
            screen_put_char(static_cast<uint8_t>(b));
        } else if (b < 0x20 || b == 0x7F) {
            vt_control(b);
        } else if (b == 0x8E) {
            vt.state = 5;
        } else if (b == 0x8F) {
            vt.state = 6;
        } else if (b >= 0x81 && b <= 0xA0) {
            vt_c1(b);
        } else if (b >= 0xA1) {
            vt.pending = b;
            vt.state = 4;
        }
        return;
    case jis7:
        if (b >= 0x20 && b <= 0x7E)
            jis_graphic(b);
        else
            vt_control(b);
        return;
    case jis8:
        // High bytes bypass jis_graphic, so 0xB1 is a single character even while kanji_in is set,
        // and a waiting first byte stays waiting. With kana_shift on, 0xB1 is drawn as 0x31.
        if (b < 0x20 || b == 0x7F)
            vt_control(b);
        else if (b >= 0x80 && b <= 0x9F)
            vt_c1(b);
        else if (b >= 0x20 && b <= 0x7E)
            jis_graphic(b);
        else if (b != 0xFF)
            screen_put_char(static_cast<uint8_t>(vt.kana_shift ? b - 0x80 : b));
        return;
    }
}

// Equality compares member by member, so numbers must be filled in the same order for both runs.
// Of the shows only their count is compared.
struct Picture {
    std::vector<uint16_t> cells;
    std::vector<int> numbers;
    size_t shows = 0;
    bool operator==(const Picture&) const = default;
};

Picture take_picture(Variant v) {
    Picture p;
    p.cells.assign(screen.buffer, screen.buffer + screen.buffer_length / 2);
    p.numbers = {screen.cursor_row, screen.cursor_col, screen.scroll_top, screen.scroll_bottom,
                 screen.current_attribute, screen.dirty_start, screen.dirty_end, screen.saved_cursor_row,
                 screen.saved_cursor_col, screen.saved_attribute, vt.state, vt.kanji_in, vt.kana_shift,
                 vt.param_count, vt.param_seen, vt.inter_count};
    // Shift-JIS keeps no use for the waiting lead byte once its pair is drawn.
    if (v != sjis) p.numbers.push_back(vt.pending);
    for (int32_t x : vt.params) p.numbers.push_back(x);
    for (int x : vt.inters) p.numbers.push_back(x);
    p.shows = memconsole::show_log().size();
    return p;
}

// Runs before the reference pass and again before the real one. The registers and the saved cursor
// are set to 0 by hand so that leftovers of one pass cannot show up as a difference in the other.
// The small screen makes short input wrap and scroll.
void start_screen() {
    use_memory_screen(7, 12);
    scripted::install();
    emulation_reset();
    std::fill(std::begin(vt.params), std::end(vt.params), 0);
    std::fill(std::begin(vt.inters), std::end(vt.inters), 0);
    vt.param_count = vt.param_seen = vt.inter_count = 0;
    screen.saved_cursor_row = screen.saved_cursor_col = screen.saved_attribute = 0;
}

// Host input that visits every path: text runs of each kind, pairs, broken
// pairs, controls, escape and control sequences (some cut short, some with
// huge or many parameters), designations, shifts, region changes.
std::string random_input(std::mt19937& rng, size_t length) {
    // Some literals are split, as in "\x1b" "7", because a hex escape takes every hex digit that
    // follows it.
    static const char* const pieces[] = {
        "\x1b[", "\x1b[2;5r", "\x1b[r", "\x1b[7;12H", "\x1b[H", "\x1b[K", "\x1b[1K", "\x1b[2J", "\x1b[J",
        "\x1b[1;7m", "\x1b[m", "\x1b[3A", "\x1b[99B", "\x1b[C", "\x1b[4D", "\x1b[2L", "\x1b[M",
        "\x1b[1;2;3;4;5;6;7;8;9m", "\x1b[99999999999H", "\x1b[;5H", "\x1b[?25h", "\x1b[ !\"#$%&'q",
        "\x1b" "7", "\x1b" "8", "\x1b[S", "\x1b[u", "\x1b" "D", "\x1b" "M", "\x1b" "E", "\x1b$B", "\x1b(B",
        "\x1b$@", "\x1b(J", "\x1b$", "\x1b(", "\x1b", "\x0e", "\x0f", "\r", "\n", "\r\n", "\b", "\t",
        "\x9b" "2J", "\x9b" "3;4H", "\x84", "\x85", "\x8d", "\x8e\xb1", "\x8e" "1", "\xa4\xa2", "\xa4\x0d",
        "\x82\xa0", "\x93\xfa", "\xa0" "A", "\xfc" "A", "\xb1\xb2", "\x80", "\xff", "\x07", "\x1b[6n",
        "$\"0!", "abcdefghijkl", "\xa4\xa0", "\xa4\xa1", "\xa4" "A", "\xa4\x8e\xb1", "\x82\x7f", "\x82\x3f",
        "\x82\x40", "\x81\x1b[1m", "\x8f\xb0\xa1", "\x8f\xb0", "\x8f", "\x8f" "A", "\x1b$(D", "\x1b$A",
        "\x1b$(B", "\x1b$(D0!", "\x1b$(Q", "ABCDEFGHIJKLMNOPQRSTUVWX", "0123456789", "  ", "~}|",
        "\x1b[1;2;3;4;5;6;7;8m", "\x1b[12345;678H", "\x1b[4;123456r", "\x1b[?m", "\x1b[:;=n", "\x1b[5n",
        "\x1b[0000012;0003H", "\x1b[2147483647;2147483648H", "\x1b[3;4\x1b[2m", "\x1b#8", "\x1b" "c",
    };
    std::string s;
    // The upper bound lies past the table: the four extra values select the branch that appends 0
    // to 11 random bytes, which is also the source of zero bytes. The result may run past length,
    // since the last piece is added whole.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pieces)) + 3);
    std::uniform_int_distribution<int> byte(0, 255);
    while (s.size() < length) {
        int k = pick(rng);
        if (k < static_cast<int>(std::size(pieces))) {
            s += pieces[k];
        } else {
            for (int n = byte(rng) % 12; n > 0; --n) s += static_cast<char>(byte(rng));
        }
    }
    return s;
}

ReceiveFn receive_of(Variant v) {
    switch (v) {
    case euc: return euc_receive;
    case jis7: return jis7_receive;
    case jis8: return jis8_receive;
    default: return sjis_receive;
    }
}

TEST(ReceiveRuns, EachVariantMatchesItsTableByteByByte) {
    // A fixed seed lets a failing round be repeated. The same generator also draws the block
    // sizes, so changing the cuts changes the later inputs as well.
    std::mt19937 rng(20240508);
    for (Variant v : {sjis, euc, jis7, jis8}) {
        for (int round = 0; round < 150; ++round) {
            std::string input = random_input(rng, 600);

            start_screen();
            for (unsigned char c : input) reference_byte(v, c);
            Picture expected = take_picture(v);

            start_screen();
            // Blocks of 1 to 90 bytes split pairs and sequences between calls, so a receive
            // routine has to carry its half-read state over in vt.
            std::uniform_int_distribution<int> cut(1, 90);
            const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
            for (size_t at = 0; at < input.size();) {
                int n = std::min<int>(cut(rng), static_cast<int>(input.size() - at));
                receive_of(v)(bytes + at, n);
                at += static_cast<size_t>(n);
            }
            Picture got = take_picture(v);
            ASSERT_TRUE(got == expected) << "variant " << v << ", round " << round;
        }
    }
}

}  // namespace
