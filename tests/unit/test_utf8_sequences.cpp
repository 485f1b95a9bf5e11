// In the UTF-8 line code, ESC in the ground state takes the sequence, the
// ASCII after it and the sequences after that for as long as they alternate,
// and runs of printable ASCII go into the line sixteen bytes a step. Over a
// screen of wide glyphs, marks and narrow characters (so that a run may cut
// a glyph at either end), every input must leave the cells, the extended
// words, the cursor, the changed span, the parser's registers, the shows and
// the answers to the host exactly as when fed a byte at a time (where no
// such step applies) or cut into two blocks, in both profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/utf8.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "platform/sjis.h"
#include "screen/screen.h"
#include "tests/unit/screen_picture.h"
#include "tests/unit/support.h"

namespace {

const std::string ESC = "\x1b";

using Picture = ScreenPicture;

class Utf8Sequences : public ::testing::Test {
protected:
    void TearDown() override { restore_default_profile(); }

    static const EmulationOps* ops(bool ansi) { return ansi ? emulation_with_ansi(&utf8_emulation) : &utf8_emulation; }

    // Every row holds wide glyphs (with and without a mark), narrow
    // characters and ASCII at columns that move from row to row, in colours
    // in -ansi; the cursor is at the top left.
    static void begin(bool ansi, int rows, int cols) {
        begin_receive_picture(rows, cols, true, ops(ansi));
        for (int r = 0; r < rows; ++r) {
            screen.cursor_row = r;
            screen.cursor_col = 0;
            for (int c = 0; c < cols;) {
                if (ansi) screen.current_style = static_cast<uint16_t>(1 + (r + c) % 5);
                const int kind = (r * 3 + c) % 4;
                if (kind < 2 && c + 2 <= cols) {
                    screen_put_code_point(0x4E00 + static_cast<uint32_t>(r * cols + c), 2);
                    if (kind == 1) screen_put_code_point(0x0301, 0);
                    c += 2;
                } else {
                    screen_put_code_point(kind == 2 ? 0x3B1 : 'a' + static_cast<uint32_t>(c % 26), 1);
                    c += 1;
                }
            }
        }
        screen.current_style = 0;
        screen.cursor_row = screen.cursor_col = 0;
        screen_flush();
    }

    static Picture picture() { return take_screen_picture(); }

    static Picture run(bool ansi, const std::vector<std::string>& blocks, int rows = 6, int cols = 40) {
        begin(ansi, rows, cols);
        for (const std::string& b : blocks)
            ops(ansi)->receive(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
        return picture();
    }
};

TEST_F(Utf8Sequences, WholeCutOrByteByByteAlike) {
    const std::string text = "The quick brown fox jumps over";
    const std::string inputs[] = {
        // Runs that start on a glyph's right half or end on its left half,
        // or cover whole glyphs, between sequences.
        ESC + "[2;2H" + text + ESC + "[K" + ESC + "[3;3H" + text + ESC + "[1;1H",
        ESC + "[1;3H" + text.substr(0, 17) + ESC + "[4;2H" + text.substr(0, 19) + ESC + "[5;5H" + text.substr(0, 16),
        ESC + "[2;1H" + text.substr(0, 18) + ESC + "[2;20H" + text.substr(0, 21) + ESC + "[m",
        ESC + "[31m" + ESC + "[3;4H" + text + ESC + "[1;44m" + ESC + "[4;7H" + text + ESC + "[m" + text,
        // Up to the line's end and past it; at the bottom right.
        ESC + "[2;25H" + text.substr(0, 16) + ESC + "[3;24H" + text.substr(0, 17) + ESC + "[4;21H" + text,
        ESC + "[6;30H" + text + ESC + "[6;40H" + text,
        // A character the sequence cuts short, or one cut by the block.
        "\xE4\xB8" + ESC + "[3;4H" + text + "\xF0\x9F" + ESC + "[2;2H" + text,
        ESC + "[2;3H" + text + "\xE4\xB8\x80\xCE\xB1" + text + ESC + "[2;1H\xE4",
        // Non-ASCII text, marks and controls after the sequences and runs.
        ESC + "[2;5H\xCE\xB1\xCE\xB2" + text + ESC + "[3;5H" + text + "\xCC\x81" + ESC + "[4;5H\xCC\x81" + text,
        ESC + "[2;5H" + text + "\r\n" + text + "\t" + text + "\x08\x08" + text,
        ESC + "[2;5H" + text + "\xE2\x80\x8B" + text + "\xEF\xBB\xBF" + ESC + "[1;1H",
        // Sequences that set the -ansi print hook, and the ones that clear it.
        ESC + "(0" + ESC + "[2;2H" + text + ESC + "(B" + ESC + "[3;3H" + text,
        ESC + "[4h" + ESC + "[2;2H" + text + ESC + "[4l" + ESC + "[3;3H" + text,
        ESC + "[?7l" + ESC + "[2;30H" + text + ESC + "[?7h" + ESC + "[3;30H" + text,
        ESC + ")0\x0e" + ESC + "[2;2H" + text + "\x0f" + ESC + "[3;3H" + text,
        // Scrolls, erases and answers between runs.
        ESC + "[2;5r" + ESC + "[5;1H" + text + "\n" + text + ESC + "M" + text + ESC + "[r" + ESC + "[6n",
        ESC + "[2;2H" + text + ESC + "[1K" + text + ESC + "[2J" + text + ESC + "[5n" + ESC + "[c",
        ESC + "[2;2H" + text + ESC + "[3P" + text + ESC + "[2@" + text + ESC + "[X",
        ESC + "[3;3H" + text + ESC + "7" + ESC + "[1;1H" + text + ESC + "8" + text,
    };
    for (const bool ansi : {false, true}) {
        for (const std::string& in : inputs) {
            SCOPED_TRACE(std::string(ansi ? "-ansi " : "") + ::testing::PrintToString(in));
            const Picture whole = run(ansi, {in});
            std::vector<std::string> bytes;
            for (char c : in) bytes.emplace_back(1, c);
            EXPECT_EQ(run(ansi, bytes), whole) << "a byte at a time";
            for (size_t k = 1; k < in.size(); ++k)
                EXPECT_EQ(run(ansi, {in.substr(0, k), in.substr(k)}), whole) << "cut at " << k;
        }
    }
}

// Runs of every length from every column of a line of glyphs, after a
// sequence and after a control, ended by a sequence, a control, a non-ASCII
// character or the block, come out as when fed a byte at a time.
TEST_F(Utf8Sequences, TextRunsOfEveryLengthFromEveryColumn) {
    constexpr int rows = 4, cols = 37;
    const std::string text = "The ~quick| brown {fox} jumps over 0123456789 lazy dogs!";
    const std::string starts[] = {"", "\x0f"};
    const std::string ends[] = {ESC + "[K", "\r" + ESC + "[2;3H", "\xCE\xB1", ""};
    for (const bool ansi : {false, true}) {
        for (int col = 1; col <= cols; ++col) {
            for (int n = 0; n <= cols + 3; ++n) {
                for (const std::string& s : starts) {
                    for (const std::string& e : ends) {
                        const std::string in = ESC + "[2;" + std::to_string(col) + "H" + s + text.substr(0, n) + e;
                        SCOPED_TRACE(std::string(ansi ? "-ansi " : "") + ::testing::PrintToString(in));
                        const Picture whole = run(ansi, {in, "xy"}, rows, cols);
                        std::vector<std::string> bytes;
                        for (char c : in) bytes.emplace_back(1, c);
                        bytes.emplace_back("xy");
                        ASSERT_EQ(run(ansi, bytes, rows, cols), whole) << "a byte at a time";
                    }
                }
            }
        }
    }
}

// Text of every kind the decoder takes in one step or in its slower ways:
// characters of one to four bytes, narrow and wide, marks (also first after
// a sequence, a control or an ASCII run), format characters, malformed and
// cut sequences, controls and sequences, in one block and a byte at a time.
TEST_F(Utf8Sequences, MixedTextWholeOrByteByByteAlike) {
    static const uint32_t characters[] = {'a',     'Z',     0xE9,    0x3B1,   0x44F,   0x7FF,   0x800,
                                          0x2500,  0x4E00,  0x9F8D,  0x3042,  0xAC00,  0xFFFD,  0xFF61,
                                          0x10000, 0x10348, 0x1F600, 0x1F64F, 0x20000, 0x2FFFD, 0x3134A,
                                          0xE0100, 0x10FFFD, 0x0301, 0x0308, 0x20DD, 0x200B, 0xFEFF, 0xE0001};
    static const char* const pieces[] = {"\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                                         "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\xF0\x9F\x98",
                                         "\xF0\x9F\x98 ", "\xF0\x9F\x98\x1b[H", "\xF8\x88\x80\x80",
                                         "\xE0\x9F\x80", "\xED\xA0\x80", "\xC0\xAF", "\xC3", "\x80\x80",
                                         "\r", "\n", "\t", "\x1b[2;5H", "\x1b[31m", "\x1b[K", "\x1b[m",
                                         "\x1b[4;30H", "\x1b[6;40H", "the quick brown fox jumps", "\r\xCC\x81",
                                         "\x1b[3;3H\xCC\x81"};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const bool ansi = round % 2 == 1;
        std::string in;
        for (int n = 1 + static_cast<int>(rng() % 60); n > 0; --n) {
            if (rng() % 3 == 0)
                in += pieces[rng() % std::size(pieces)];
            else
                sjis::append_utf8(in, characters[rng() % std::size(characters)]);
        }
        in += "\r";  // nothing waits for another block
        SCOPED_TRACE(std::string(ansi ? "-ansi " : "") + ::testing::PrintToString(in));
        const Picture whole = run(ansi, {in});
        std::vector<std::string> bytes;
        for (char c : in) bytes.emplace_back(1, c);
        ASSERT_EQ(run(ansi, bytes), whole) << "a byte at a time";
    }
}

}  // namespace
