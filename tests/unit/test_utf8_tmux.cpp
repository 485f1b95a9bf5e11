// The UTF-8 line code against tmux: text in several scripts, a decoder
// stress stream and random streams of characters and sequences show the
// same screen text and cursor as tmux shows for the same bytes. tmux drops
// malformed UTF-8 where this emulation shows U+FFFD, so tmux is given the
// stream as Python decodes it with its replacement (one U+FFFD per maximal
// bad subpart, the Unicode standard's practice).
#include <cstdio>
#include <cstdlib>
#include <random>

#include "emulation/utf8.h"
#include "platform/console.h"
#include "platform/sjis.h"
#include "tests/unit/emu_fixture.h"
#include "tests/unit/tmux_oracle.h"

namespace {

const std::string ESC = "\x1b";
constexpr int rows = 24, cols = 80;

std::string cup(int r, int c) { return ESC + "[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H"; }

std::string utf8(uint32_t cp) {
    std::string s;
    sjis::append_utf8(s, cp);
    return s;
}

// The bytes as Python's decoder with errors="replace" makes them, encoded
// again; empty when python3 is not there.
std::string python_replaced(const tmux_oracle::Server& server, const std::string& bytes) {
    const std::string in = server.path("raw"), out = server.path("replaced");
    tmux_oracle::write_file(in, bytes);
    const std::string command = "python3 -c 'import sys; d=open(sys.argv[1],\"rb\").read().decode(\"utf-8\",\"replace\"); "
                                "open(sys.argv[2],\"wb\").write(d.encode(\"utf-8\"))' " +
                                in + " " + out;
    if (std::system(command.c_str()) != 0) return {};
    return tmux_oracle::read_file(out);
}

// A row as capture-pane gives it: each glyph once, marks after it, trailing
// blanks dropped.
std::string row_text(int row) {
    std::string out;
    for (int c = 0; c < screen.cols; ++c) {
        const ExtCell e = memconsole::ext_cell(row, c);
        if (ext::role_of(e) == ext::role_wide_right) continue;
        const uint32_t code = ext::code_of(e);
        if (code != 0)
            sjis::append_utf8(out, code);
        else
            out += static_cast<char>(memconsole::cell(row, c) & 0xFF);
        if (ext::mark_of(e) != 0) sjis::append_utf8(out, ext::mark_of(e));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class Utf8Tmux : public EmulationTest {
protected:
    void SetUp() override {
        if (!tmux_oracle::available()) GTEST_SKIP() << "tmux not installed";
        if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
        // tmux takes UTF-8 from the locale.
        setenv("LC_ALL", "C.UTF-8", 1);
        EmulationTest::SetUp();
    }
    void TearDown() override {
        console_use_ext(false);
        EmulationTest::TearDown();
    }

    void expect_same_as_tmux(const std::string& bytes) {
        std::string replaced;
        {
            tmux_oracle::Server scratch;
            replaced = python_replaced(scratch, bytes);
        }
        ASSERT_FALSE(replaced.empty() && !bytes.empty()) << "python3 failed";
        const tmux_oracle::Screen want = tmux_oracle::show_bytes(replaced, rows, cols);
        ASSERT_EQ(want.rows.size(), static_cast<size_t>(rows)) << "tmux gave no screen";
        screen_state_reset();
        console_use_memory(rows, cols);
        console_use_ext(true);
        static char empty[] = "";
        display_setup(DisplayOptions{}, empty);
        vt = VtParser{};
        utf8_emulation.reset();
        screen.cursor_row = screen.cursor_col = 0;
        feed(utf8_receive, bytes);
        for (int r = 0; r < rows; ++r) EXPECT_EQ(row_text(r), want.rows[r]) << "row " << r;
        EXPECT_EQ(screen.cursor_row, want.cursor_row);
        EXPECT_EQ(screen.cursor_col, want.cursor_col);
    }
};

const char* const scripts[] = {
    "Latin: caf\u00e9 na\u00efve \u00c5ngstr\u00f6m \u0153uvre \u0141\u00f3d\u017a",
    "Greek: \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5",
    "Cyrillic: \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440",
    "Box: \u250c\u2500\u2500\u252c\u2500\u2500\u2510 \u2502 \u2502 \u2514\u2500\u2534\u2518 \u2554\u2550\u2557",
    "CJK: \u65e5\u672c\u8a9e \u4e2d\u6587 \u3072\u3089\u304c\u306a \u30ab\u30bf\u30ab\u30ca \uff71\uff72\uff73",
    "Hangul: \ud55c\uad6d\uc5b4 \uc548\ub155\ud558\uc138\uc694",
    "Emoji: \U0001F600\U0001F44D\U0001F680 \u2764 \u263A",
    "Combining: e\u0301 a\u0308 n\u0303 \u304b\u3099 o\u0323",
    "Symbols: \u20ac \u00a3 \u2122 \u2190\u2192 \u2200\u2203 \u221e \u00b1 \u00bd",
};

TEST_F(Utf8Tmux, TextInSeveralScripts) {
    std::string all;
    for (const char* line : scripts) all += std::string(line) + "\r\n";
    expect_same_as_tmux(all);
}

// A narrow character over the second half of a wide glyph, or an erase
// from there, is left out: tmux keeps the first half whole in its grid,
// which no terminal can draw; the extended cell tests check that the whole
// glyph goes.
TEST_F(Utf8Tmux, WideGlyphsAtTheEdgesAndCutInHalf) {
    const std::string wide = utf8(0x65E5);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a wide glyph that does not fit wraps", cup(2, 79) + wide + "x" + cup(3, 78) + wide + "y"},
        {"wide glyphs across a line end", cup(5, 0) + [&] {
             std::string s;
             for (int i = 0; i < 45; ++i) s += wide;
             return s;
         }()},
        {"narrow over the left half", cup(1, 0) + wide + wide + cup(1, 2) + "l"},
        {"wide over two halves", cup(1, 0) + wide + wide + cup(1, 1) + utf8(0xAC00)},
        {"a mark after a full line", cup(4, 0) + std::string(80, 'm') + utf8(0x301) + "\r\nn"},
        {"a mark after a wide glyph at the line end", cup(4, 78) + wide + utf8(0x3099) + "q"},
        {"a mark at the start of a line", cup(6, 0) + utf8(0x301) + "s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_tmux(c.bytes);
    }
}

// Malformed UTF-8 in Markus Kuhn's kinds, between plain letters, with
// controls inside sequences.
TEST_F(Utf8Tmux, DecoderStressStream) {
    const char* const parts[] = {
        "\x80", "\xbf", "\x80\xbf\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf", "\xf8\x80\x80\x80\xaf",
        "\xfc\x80\x80\x80\x80\xaf", "\xc1\xbf", "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",
        "\xed\xa0\x80\xed\xb0\x80", "\xc3", "\xe4\xb8", "\xf0\x9f\x98", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
        "\xfe", "\xff", "\xfe\xfe\xff\xff", "\xc2\x41", "\xe4\x41\xb8", "\xe4\xb8\r", "\xf0\x9f\n", "\xe4\x1b[C",
        "\xc3\xa9", "\xe4\xb8\x80", "\xf0\x9f\x98\x80", "\xef\xbf\xbd", "\xe2\x82\xac",
    };
    std::string s;
    int n = 0;
    for (const char* p : parts) {
        s += "<" + std::to_string(n++) + ":" + p + ">";
        if (n % 6 == 0) s += "\r\n";
    }
    expect_same_as_tmux(s);
}

// Random streams: text in several scripts and widths, cursor addressing,
// erasing, line feeds and carriage returns, malformed bytes now and then.
std::string random_stream(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const uint32_t narrow[] = {'a', 'Z', '0', 0xE9, 0x3B1, 0x416, 0x2500, 0x2502, 0x20AC, 0xFF71};
    static const uint32_t wide[] = {0x65E5, 0x3042, 0x30AB, 0xAC00, 0xD55C, 0x1F600, 0x1F680, 0xFF21};
    static const uint32_t marks[] = {0x301, 0x308, 0x323};
    static const char* const broken[] = {"\x80", "\xc3", "\xe4\xb8", "\xed\xa0\x80", "\xff", "\xc0\xaf"};
    std::string s;
    for (int op = 0; op < 200; ++op) {
        switch (pick(10)) {
        case 0: s += cup(pick(rows), pick(cols)); break;
        case 1:
        case 2:
        case 3:
            for (int n = 1 + pick(30); n > 0; --n) s += utf8(narrow[pick(10)]);
            break;
        case 4:
            for (int n = 1 + pick(20); n > 0; --n) s += utf8(wide[pick(8)]);
            break;
        case 5: s += utf8(narrow[pick(4)]) + utf8(marks[pick(3)]); break;
        case 6: s += ESC + "[" + std::to_string(pick(3) == 0 ? 2 : 0) + (pick(2) ? "K" : "J"); break;
        case 7: s += pick(2) ? "\r\n" : "\n"; break;
        case 8: s += broken[pick(6)]; break;
        case 9: s += "\r"; break;
        }
    }
    return s;
}

TEST_F(Utf8Tmux, RandomStreams) {
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(seed);
        expect_same_as_tmux(random_stream(seed));
    }
}

}  // namespace
