// Control sequences of the short common shapes (ESC [ Pn ; Pn F) are taken
// from one word when the block holds them whole, and designations and text
// runs in steps of their own. Cut into two blocks at every position, or fed a
// byte at a time (where no such step applies), every input must leave the
// screen, the extended words, the parser's registers and the answers to the
// host exactly as in one piece, in each line code and both profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/kanji.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/screen_picture.h"
#include "tests/unit/support.h"

namespace {

const std::string ESC = "\x1b";
const std::string tail = "tail....text";  // enough bytes after the sequence for the word

struct Code {
    const char* name;
    const EmulationOps* ops;
};

using Picture = ScreenPicture;

class ShortSequences : public ::testing::Test {
protected:
    void TearDown() override { restore_default_profile(); }

    static void begin(const Code& code, bool ansi, int rows = 6, int cols = 12) {
        begin_receive_picture(rows, cols, ansi, ansi ? emulation_with_ansi(code.ops) : code.ops);
        // Something in every cell, so that a cell written with the wrong
        // value, or not written, shows.
        for (int i = 0; i < screen.rows * screen.cols; ++i)
            screen.buffer[i] = static_cast<uint16_t>(screen.attribute_cell | ('a' + i * 5 % 26));
        screen_flush();
    }

    static Picture picture() { return take_screen_picture(); }

    static Picture run(const Code& code, bool ansi, const std::vector<std::string>& blocks, int rows = 6,
                       int cols = 12) {
        begin(code, ansi, rows, cols);
        const EmulationOps* ops = ansi ? emulation_with_ansi(code.ops) : code.ops;
        for (const std::string& b : blocks)
            ops->receive(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
        return picture();
    }
};

TEST_F(ShortSequences, WholeCutOrByteByByteAlike) {
    const std::string inputs[] = {
        // The shapes themselves.
        ESC + "[3;5H" + tail,
        ESC + "[H" + tail,
        ESC + "[;5H" + tail,
        ESC + "[5;H" + tail,
        ESC + "[;H" + tail,
        ESC + "[2;4f" + tail,
        ESC + "[1;7mAB" + ESC + "[mC" + tail,
        ESC + "[0;1mX" + ESC + "[7m" + tail,
        "ab" + ESC + "[K" + tail,
        "ab" + ESC + "[1K" + ESC + "[2K" + tail,
        ESC + "[2;2H" + ESC + "[J" + tail,
        ESC + "[3;5r" + ESC + "[5H\n\n" + ESC + "[3H" + ESC + "M" + ESC + "[r" + tail,
        ESC + "[2A" + ESC + "[3B" + ESC + "[4C" + ESC + "[1D" + tail,
        ESC + "[2L" + ESC + "[M" + ESC + "[S" + ESC + "[u" + tail,
        ESC + "[6n" + ESC + "[5n" + ESC + "[c" + tail,
        ESC + "[0000003;0000005H" + tail,
        ESC + "[1234567;7654321H" + tail,
        ESC + "[1234567H" + tail,
        ESC + "[12345678H" + tail,
        ESC + "[99999999999;3H" + tail,
        ESC + "[12;3H" + ESC + "[3;12H" + ESC + "[12;H" + ESC + "[;12H" + ESC + "[10;0H" + tail,
        ESC + "[12;99r" + ESC + "[98;76m" + ESC + "[09;90m" + ESC + "[40;7m" + tail,
        ESC + "[123;45H" + ESC + "[12;345H" + ESC + "[99;1234567m" + tail,
        // Shapes that are not the short ones, or are cut by something else.
        ESC + "[1;2;3m" + tail,
        ESC + "[1;2;3;4;5;6;7;8;9m" + tail,
        ESC + "[?25l" + ESC + "[?7l" + ESC + "[?7h" + tail,
        ESC + "[>c" + ESC + "[=5h" + tail,
        ESC + "[1:2m" + ESC + "[4:3m" + tail,
        ESC + "[2\x7fH" + tail,
        ESC + "[\x7f" + tail,
        ESC + "[2\x18H" + tail,
        ESC + "[2;\x1aH" + tail,
        "ab" + ESC + "[1\r0H" + tail,
        ESC + "[3;\n4H" + tail,
        ESC + "[3" + ESC + "[2BX" + tail,
        ESC + "[1 q" + ESC + "[!p" + tail,
        ESC + "[2\xa1J" + tail,
        ESC + "[2;\xc8" + tail,
        ESC + "[4h" + "ab" + ESC + "[4l" + ESC + "[20h\n" + ESC + "[20l" + tail,
        ESC + "[3;31m" + ESC + "[38;5;9m" + ESC + "[1;44m" + tail,
        // Character sets and kanji between sequences.
        ESC + "(0" + ESC + "[2;2Hqqx" + ESC + "(B" + ESC + "[3;3Hqq" + tail,
        ESC + ")0\x0e" + ESC + "[2;2Hqq\x0f" + ESC + "[1;1Hqq" + tail,
        ESC + "$B\x30\x21" + ESC + "[2;3H\x30\x22" + ESC + "(B" + ESC + "[1;1H" + tail,
        ESC + "$B\x30" + ESC + "[2;3H\x21" + ESC + "(Bxy" + tail,
        "\x82\xa0" + ESC + "[2;3H\xa4\xa2\xb1" + ESC + "[1m\x8e\xb1" + tail,
        "\x0e" + ESC + "[2;2Hab" + ESC + "[K\x0f" + ESC + "[3;3Hcd" + ESC + "[m" + tail,
        ESC + "$B\x30" + ESC + "(B" + ESC + "[2;2Hxy" + ESC + "$B\x22\x30\x23" + ESC + "(B" + tail,
        // Designations around words, as the JIS codes send them, also where
        // the line ends, with a first half left alone, other sets and kana.
        "ab" + ESC + "$B\x30\x21\x30\x22\x30\x23\x30\x24\x30\x25" + ESC + "(B cd " + ESC + "$@\x24\x22" + ESC + "(Jef" + tail,
        ESC + "$B\x30\x21\x30\x22\x30\x23\x30\x24\x30\x25\x30\x26\x30\x27" + ESC + "(Bxyz" + tail,
        ESC + "$B\x30\x21\x30" + ESC + "(Bx" + ESC + "$B\x22\x30\x23" + ESC + "(B" + tail,
        ESC + "$A\x30\x21\x30\x22" + ESC + "(Iab\x0e\x31\x32\x0f" + ESC + "(\x7f" + tail,
        ESC + "$B\x30\x21\r\n\x30\x22" + ESC + "$(D\x30\x23" + ESC + "(B" + tail,
        "abcdefghi" + ESC + "$B\x30\x21\x30\x22" + ESC + "(Bjk" + tail,
        ESC + "$B\xb0\xa1\xb0\xa2" + ESC + "(B\xe1\xe2" + tail,
        " \t" + ESC + "$BF31mab" + ESC + "(0l7;18m" + tail,
        "\t\t" + ESC + "$BF31mab" + ESC + "(0l7;18m" + tail,
        // The 7-bit code takes the low seven bits of each byte.
        ESC + "\xdb" "3\xbb" "5\xc8" + tail,
        ESC + "\xdb\xb2\xcb" + ESC + "[\xb1\xed" + tail,
        // At the screen's edges.
        ESC + "[1;11Habcdef" + ESC + "[6;1H\n" + tail,
        ESC + "[6;12Hx" + ESC + "[25;80Hyz" + tail,
        // Text past a full line at the screen's and a region's bottom row
        // (the wrap scrolls), over two lines, and below a region.
        ESC + "[6;10Habcdefgh" + ESC + "[1mABC" + tail,
        ESC + "[2;4r" + ESC + "[4;10Habcdefgh" + ESC + "[r" + tail,
        ESC + "[5;1Habcdefghijklmnopqrstuvwxyz0123" + ESC + "[K" + tail,
        ESC + "[2;3r" + ESC + "[5;10Habcdefgh" + ESC + "[6;12Hxy" + tail,
    };
    const Code codes[] = {{"sjis", &sjis_emulation}, {"euc", &euc_emulation}, {"jis7", &jis7_emulation},
                          {"jis8", &jis8_emulation}};
    for (const Code& code : codes) {
        for (const bool ansi : {false, true}) {
            for (const std::string& in : inputs) {
                SCOPED_TRACE(std::string(code.name) + (ansi ? " -ansi " : " ") + ::testing::PrintToString(in));
                const Picture whole = run(code, ansi, {in});
                std::vector<std::string> bytes;
                for (char c : in) bytes.emplace_back(1, c);
                EXPECT_EQ(run(code, ansi, bytes), whole) << "a byte at a time";
                for (size_t k = 1; k < in.size(); ++k)
                    EXPECT_EQ(run(code, ansi, {in.substr(0, k), in.substr(k)}), whole) << "cut at " << k;
            }
        }
    }
}

// The numbers of the short shapes are valued from the word: every number
// alone and every pair of numbers of none to three digits (leading zeros,
// the largest two-digit value, a zero after a nonzero digit) leaves the
// registers, the screen and the answers as the states reading a byte at a
// time leave them.
TEST_F(ShortSequences, NumbersOfEveryShortLength) {
    const std::string numbers[] = {"", "0", "7", "00", "05", "10", "42", "99", "100", "999"};
    const char finals[] = {'H', 'm', 'r', 'n'};
    const Code code = {"sjis", &sjis_emulation};
    for (const bool ansi : {false, true}) {
        for (const std::string& a : numbers) {
            for (const std::string& b : numbers) {
                for (const char f : finals) {
                    for (const std::string& in : {ESC + "[" + a + ";" + b + f + tail, ESC + "[" + a + f + tail}) {
                        SCOPED_TRACE(std::string(ansi ? "-ansi " : "") + ::testing::PrintToString(in));
                        std::vector<std::string> bytes;
                        for (char c : in) bytes.emplace_back(1, c);
                        ASSERT_EQ(run(code, ansi, {in}, 25, 80), run(code, ansi, bytes, 25, 80));
                    }
                }
            }
        }
    }
}

// Text runs are taken sixteen bytes a step where the line has room for them,
// and the line's last cells in steps of their own: runs of every length from
// every column of a line wider than a step, ended by a sequence, a control,
// another kind of byte or the block, come out as when fed a byte at a time or
// cut inside the run.
TEST_F(ShortSequences, TextRunsOfEveryLengthFromEveryColumn) {
    constexpr int rows = 4, cols = 37;
    const std::string text = "The ~quick| brown {fox} jumps over 0123456789 lazy dogs!";
    const std::string ends[] = {ESC + "[K", "\r" + ESC + "[2;3H", "\xb1", ""};
    const Code codes[] = {{"sjis", &sjis_emulation}, {"euc", &euc_emulation}, {"jis7", &jis7_emulation},
                          {"jis8", &jis8_emulation}};
    for (const Code& code : codes) {
        for (const bool ansi : {false, true}) {
            for (int col = 1; col <= cols; ++col) {
                for (int n = 0; n <= cols + 3; ++n) {
                    for (const std::string& e : ends) {
                        const std::string in = ESC + "[2;" + std::to_string(col) + "H" + text.substr(0, n) + e;
                        SCOPED_TRACE(std::string(code.name) + (ansi ? " -ansi " : " ") + ::testing::PrintToString(in));
                        const Picture whole = run(code, ansi, {in, "xy"}, rows, cols);
                        std::vector<std::string> bytes;
                        for (char c : in) bytes.emplace_back(1, c);
                        bytes.emplace_back("xy");
                        ASSERT_EQ(run(code, ansi, bytes, rows, cols), whole) << "a byte at a time";
                        const size_t start = in.find('H') + 1;
                        for (size_t k : {start + 5, start + 17}) {
                            if (k < in.size()) {
                                ASSERT_EQ(run(code, ansi, {in.substr(0, k), in.substr(k), "xy"}, rows, cols), whole)
                                    << "cut at " << k;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Every pair of printable bytes after ESC $ B, four pairs to a word or one
// by one, gives the cells of jis_to_sjis's pair.
TEST_F(ShortSequences, JisPairsAsTheirShiftJisPairs) {
    const Code codes[] = {{"jis7", &jis7_emulation}, {"jis8", &jis8_emulation}};
    for (const Code& code : codes) {
        for (int j1 = 0x20; j1 <= 0x7E; ++j1) {
            SCOPED_TRACE(std::string(code.name) + " first byte " + std::to_string(j1));
            begin(code, false, 6, 64);
            std::string in = ESC + "$B";
            for (int j2 = 0x20; j2 <= 0x7E; ++j2) {
                in += static_cast<char>(j1);
                in += static_cast<char>(j2);
                if (j2 % 5 == 0) in += ESC + "(B" + ESC + "$B";  // pairs also one by one
                if (j2 % 30 == 0) in += "\r\n";
            }
            code.ops->receive(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
            int r = 0, c = 0;
            for (int j2 = 0x20; j2 <= 0x7E; ++j2) {
                const BytePair s = jis_to_sjis(j1, j2);
                EXPECT_EQ(screen.buffer[r * screen.cols + c] & 0xFF, s.first) << "second byte " << j2;
                EXPECT_EQ(screen.buffer[r * screen.cols + c + 1] & 0xFF, s.second) << "second byte " << j2;
                c += 2;
                if (j2 % 30 == 0) {
                    ++r;
                    c = 0;
                }
            }
        }
    }
}

}  // namespace
