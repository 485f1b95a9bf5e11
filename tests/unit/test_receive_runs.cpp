// The receive routines take runs of characters and whole sequences in one
// step. Here each is checked against a plain reading of its byte table, one
// decision per byte, on random host input cut into random blocks: cells,
// cursor, changed span, shows and emulation state must come out the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/kanji.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

enum Variant { sjis, euc, jis7, jis8 };
using ReceiveFn = void (*)(const unsigned char*, int);

// One byte, exactly as the tables say.
void reference_byte(Variant v, int byte) {
    const int b = v == jis7 ? byte & 0x7F : byte;
    switch (vt_state) {
    case 1: vt_escape_byte(b); return;
    case 2: vt_intermediate_byte(b); return;
    case 3: vt_sequence_byte(b); return;
    default: break;
    }
    auto substitute = [] { screen_put_wide_char(0x81, 0xAC); };
    auto jis_graphic = [&](int c) {
        if (!kanji_in) {
            screen_put_char(static_cast<uint8_t>(kana_shift ? c + 0x80 : c));
        } else if (vt_pending == 0) {
            vt_pending = c;
        } else if (kanji_in == 1) {
            BytePair s = jis_to_sjis(vt_pending, c);
            screen_put_wide_char(static_cast<uint8_t>(s.first), static_cast<uint8_t>(s.second));
            vt_pending = 0;
        } else {
            substitute();
            vt_pending = 0;
        }
    };
    // A byte that cannot be a second byte ends a pair and is then taken in
    // the ground state.
    switch (v) {
    case sjis:
        if (vt_state == 4) {
            vt_state = 0;
            if (b >= 0x40) {
                screen_put_wide_char(static_cast<uint8_t>(vt_pending), static_cast<uint8_t>(b));
                return;
            }
            substitute();
        }
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) {
            screen_put_char(static_cast<uint8_t>(b));
        } else if (b < 0x20 || b == 0x7F) {
            vt_control(b);
        } else if ((b >= 0x81 && b <= 0xA0) || (b >= 0xE0 && b <= 0xFB)) {
            vt_pending = b;
            vt_state = 4;
        }
        return;
    case euc:
        if (vt_state == 4 || vt_state == 7) {  // 7: the pair after SS3, not shown
            const bool shown = vt_state == 4, whole = b >= 0xA1;
            vt_state = 0;
            if (shown && whole) {
                BytePair s = jis_to_sjis(vt_pending & 0x7F, b & 0x7F);
                screen_put_wide_char(static_cast<uint8_t>(s.first), static_cast<uint8_t>(s.second));
            } else {
                substitute();
            }
            vt_pending = 0;
            if (whole) return;
        } else if (vt_state == 6) {  // after SS3: a lead starts the pair, anything else is itself
            vt_state = 0;
            if (b >= 0xA1) {
                vt_pending = b;
                vt_state = 7;
                return;
            }
        }
        if (vt_state == 5) {
            screen_put_char(static_cast<uint8_t>(b < 0x80 ? b + 0x80 : b));
            vt_state = 0;
        } else if (b >= 0x20 && b <= 0x7E) {
            screen_put_char(static_cast<uint8_t>(b));
        } else if (b < 0x20 || b == 0x7F) {
            vt_control(b);
        } else if (b == 0x8E) {
            vt_state = 5;
        } else if (b == 0x8F) {
            vt_state = 6;
        } else if (b >= 0x81 && b <= 0xA0) {
            vt_c1(b);
        } else if (b >= 0xA1) {
            vt_pending = b;
            vt_state = 4;
        }
        return;
    case jis7:
        if (b >= 0x20 && b <= 0x7E)
            jis_graphic(b);
        else
            vt_control(b);
        return;
    case jis8:
        if (b < 0x20 || b == 0x7F)
            vt_control(b);
        else if (b >= 0x80 && b <= 0x9F)
            vt_c1(b);
        else if (b >= 0x20 && b <= 0x7E)
            jis_graphic(b);
        else if (b != 0xFF)
            screen_put_char(static_cast<uint8_t>(kana_shift ? b - 0x80 : b));
        return;
    }
}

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
                 screen.saved_cursor_col, screen.saved_attribute, vt_state, kanji_in, kana_shift,
                 vt_param_count, vt_param_seen, vt_inter_count};
    // Shift-JIS keeps no use for the waiting lead byte once its pair is drawn.
    if (v != sjis) p.numbers.push_back(vt_pending);
    for (int32_t x : vt_params) p.numbers.push_back(x);
    for (int x : vt_inters) p.numbers.push_back(x);
    p.shows = memconsole::show_log().size();
    return p;
}

void start_screen() {
    use_memory_screen(7, 12);
    scripted::install();
    emulation_reset();
    std::fill(std::begin(vt_params), std::end(vt_params), 0);
    std::fill(std::begin(vt_inters), std::end(vt_inters), 0);
    vt_param_count = vt_param_seen = vt_inter_count = 0;
    screen.saved_cursor_row = screen.saved_cursor_col = screen.saved_attribute = 0;
}

// Host input that visits every path: text runs of each kind, pairs, broken
// pairs, controls, escape and control sequences (some cut short, some with
// huge or many parameters), designations, shifts, region changes.
std::string random_input(std::mt19937& rng, size_t length) {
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
    };
    std::string s;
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
    std::mt19937 rng(20240508);
    for (Variant v : {sjis, euc, jis7, jis8}) {
        for (int round = 0; round < 150; ++round) {
            std::string input = random_input(rng, 600);

            start_screen();
            for (unsigned char c : input) reference_byte(v, c);
            Picture expected = take_picture(v);

            start_screen();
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
