// The UTF-8 line code: decoding (malformed input as U+FFFD, one per maximal
// bad subsequence; controls never swallowed), widths and marks in the
// extended cells, sequences through the parser, typed text as UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/utf8.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/sjis.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

// The screen, the parser, the colour table and the key decoder are globals, so each test starts
// from a known state and puts the shared settings back. Tests with a table of cases also call
// SetUp themselves before each case, so it has to work when run repeatedly without a TearDown
// between.
class Utf8 : public ::testing::Test {
protected:
    void SetUp() override {
        std::memcpy(saved_colours, colour_table, sizeof saved_colours);
        screen_state_reset();
        console_use_memory(6, 40);
        console_use_ext(true);
        static char empty[] = "";
        display_setup(DisplayOptions{}, empty);
        scripted::install();
        vt = VtParser{};
        utf8_emulation.reset();
        // Tests write on row 1 from its first column and read it back with shown(1); the column
        // figures they expect count from here.
        screen.cursor_row = 1;
        screen.cursor_col = 0;
    }
    void TearDown() override {
        screen_state_reset();
        console_use_ext(false);
        std::memcpy(colour_table, saved_colours, sizeof saved_colours);
        // The decoder keeps this setting between tests, and one test here turns it on.
        key_decoder_pass_utf8(false);
        key_decoder_reset();
    }
    uint8_t saved_colours[8] = {};
};

// One call is one block of input. Calling it once per byte splits characters between blocks, which
// works only if the decoder carries the unfinished part over in vt.pending.
void receive(const std::string& bytes) {
    utf8_emulation.receive(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// What row `row` shows, as code points: each glyph once (a wide one at its
// left half), its mark after it; a cell without a code point as its byte.
// Up to the cursor's column when the cursor is on that row, else trailing
// blanks dropped.
std::u32string shown(int row) {
    std::u32string out;
    int end = screen.cols;
    // The cap keeps the loop inside the row even if the cursor's column lies past the last cell.
    if (screen.cursor_row == row) end = std::min(screen.cursor_col, screen.cols);
    for (int c = 0; c < end; ++c) {
        const ExtCell e = memconsole::ext_cell(row, c);
        if (ext::role_of(e) == ext::role_wide_right) continue;
        const uint32_t code = ext::code_of(e);
        // Only the low byte of the plain cell is the character, so the rest is masked off. For a
        // wide kana with a mark and then x, three columns give three code points: kana, mark, x;
        // the right half adds nothing.
        out += static_cast<char32_t>(code != 0 ? code : memconsole::cell(row, c) & 0xFF);
        if (ext::mark_of(e) != 0) out += static_cast<char32_t>(ext::mark_of(e));
    }
    if (screen.cursor_row != row)
        while (!out.empty() && out.back() == U' ') out.pop_back();
    return out;
}

// The | in many cases shows where ordinary text resumes after a bad part. The bytes come from a
// literal and would stop at a zero byte, so a case cannot contain one this way. A literal is split
// where a hex digit follows a hex escape, as in "\x9B" "2J", because the escape would otherwise
// take in the 2.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u32string want;
};

// Markus Kuhn's decoder test, in kind: each malformed part becomes U+FFFD,
// one per maximal subpart of a well-formed sequence (the Unicode standard's
// practice), and the bytes around it stay as they are.
const DecodeCase decode_cases[] = {
    {"ASCII", "abc", U"abc"},
    {"two bytes", "\xD0\x96\xC2\xA0", U"\u0416\u00A0"},
    {"three bytes, the lowest", "\xE0\xA0\x80", U"\u0800"},
    {"four bytes, the lowest", "\xF0\x90\x80\x80", U"\U00010000"},
    {"the replacement character itself", "\xEF\xBF\xBD", U"\uFFFD"},
    {"the last code point (a noncharacter)", "\xF4\x8F\xBF\xBF", U"\uFFFD"},
    {"U+FFFE and U+FFFF", "\xEF\xBF\xBE|\xEF\xBF\xBF|", U"\uFFFD|\uFFFD|"},
    {"past the last code point", "\xF4\x90\x80\x80|", U"\uFFFD\uFFFD\uFFFD\uFFFD|"},
    {"F5 and up cannot start", "\xF5\x80|\xF7\xBF\xBF\xBF|", U"\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|"},
    {"five-byte form", "\xF8\x88\x80\x80\x80|", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD|"},
    {"six-byte form", "\xFC\x84\x80\x80\x80\x80|", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD|"},
    {"FE and FF", "\xFE|\xFF|", U"\uFFFD|\uFFFD|"},
    {"overlong slash in two, three, four bytes", "\xC0\xAF|\xE0\x80\xAF|\xF0\x80\x80\xAF|",
     U"\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|"},
    {"overlong largest", "\xC1\xBF|\xE0\x9F\xBF|\xF0\x8F\xBF\xBF|",
     U"\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|"},
    {"surrogates alone and paired", "\xED\xA0\x80|\xED\xBF\xBF|\xED\xA0\x80\xED\xB0\x80|",
     U"\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD|"},
    {"the last before the surrogates: well formed, unassigned", "\xED\x9F\xBF|", U"\uFFFD|"},
    {"truncated sequences: one each", "\xC3|\xE4\xB8|\xF0\x9F\x98|", U"\uFFFD|\uFFFD|\uFFFD|"},
    {"truncated sequences back to back", "\xE4\xB8\xF0\x9F\x98\xC3x", U"\uFFFD\uFFFD\uFFFDx"},
    {"lone continuation bytes", "\x80|\x80\xBF|\xBF", U"\uFFFD|\uFFFD\uFFFD|\uFFFD"},
    {"a C1 control as UTF-8 is no control", "\xC2\x9B" "2J", U"\uFFFD2J"},
    {"raw C1 bytes are lone continuations", "\x9B" "2J\x85", U"\uFFFD2J\uFFFD"},
    {"unassigned", "\xCD\xB8|", U"\uFFFD|"},
    {"format characters are left out", "\xE2\x80\xAE|\xEF\xBB\xBF|\xE2\x80\x8B|", U"|||"},
    {"a line separator has no glyph", "\xE2\x80\xA8|", U"\uFFFD|"},
};

// F0 9F 98 is a valid start of a character, so cut short it gives one replacement. E0 80 AF gives
// three: 80 cannot follow E0, so E0 stands alone, and 80 and AF are then lone continuations. Both
// ways of cutting the input into blocks must give the same row.
TEST_F(Utf8, MalformedInputBecomesOneReplacementPerMaximalSubpart) {
    for (bool byte_at_a_time : {false, true}) {
        for (const DecodeCase& c : decode_cases) {
            SCOPED_TRACE(testing::Message() << c.name << (byte_at_a_time ? " (one byte per block)" : ""));
            SetUp();
            if (byte_at_a_time)
                for (char b : c.bytes) receive(std::string(1, b));
            else
                receive(c.bytes);
            EXPECT_EQ(shown(1), c.want);
            // No case ends inside a character: the sequences cut short are followed by | or x,
            // which completes them as replacements. Nothing may be left waiting.
            EXPECT_EQ(vt.pending, 0);
            // Had 9B been taken as the C1 control that opens a CSI sequence, 2J would have been
            // consumed instead of shown.
            EXPECT_EQ(vt.state, vt_ground);
        }
    }
}

TEST_F(Utf8, ControlsInsideACharacterEndItAndAreCarriedOut) {
    struct Case {
        const char* name;
        std::string bytes;
        int row, col;          // the cursor afterwards
        std::u32string row1;   // what row 1 shows (up to the cursor when it is there)
    };
    // The unfinished character becomes U+FFFD first and only then does the control act. With LF,
    // ab and the replacement fill columns 0 to 2, the line feed keeps column 3, and X on row 2
    // leaves the cursor at 4. With ESC [5C the cursor goes from 3 to 8 and X leaves it at 9. With
    // CR, X overwrites column 0, and only that much of the row lies before the cursor.
    const Case cases[] = {
        {"CR", "ab\xE4\x0D" "X", 1, 1, U"X"},
        {"LF in a two-byte character", "ab\xC2\x0A" "X", 2, 4, U"ab\uFFFD"},
        {"BS in a four-byte one, after two bytes", "ab\xF0\x9F\x08" "X", 1, 3, U"abX"},
        {"ESC starts its sequence", "ab\xE4\xB8\x1B[5C" "X", 1, 9, U"ab\uFFFD     X"},
        {"a CSI sequence is not broken by a lead byte before it", "\xE4\x1B[2;3H" "Y", 1, 3, U"\uFFFD Y"},
        {"BEL", "\xE4\x07" "Z", 1, 2, U"\uFFFDZ"},
    };
    for (bool byte_at_a_time : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (byte_at_a_time ? " (one byte per block)" : ""));
            SetUp();
            if (byte_at_a_time)
                for (char b : c.bytes) receive(std::string(1, b));
            else
                receive(c.bytes);
            EXPECT_EQ(screen.cursor_row, c.row);
            EXPECT_EQ(screen.cursor_col, c.col);
            if (c.row == 1) {
                EXPECT_EQ(shown(1), c.row1);
            } else {
                screen.cursor_row = -1;  // the whole row
                EXPECT_EQ(shown(1), c.row1);
            }
        }
    }
    // The bell rang although it came inside a character.
    SetUp();
    // The BEL case above rang as well, so only the difference counts.
    const int beeps = memconsole::beeps();
    receive("\xE4\x07");
    EXPECT_EQ(memconsole::beeps(), beeps + 1);
}

TEST_F(Utf8, CharactersTakeTheirWidths) {
    struct Case {
        const char* name;
        std::string text;  // UTF-8
        int cells;         // the cursor's column afterwards
        std::u32string want;
    };
    // Columns and code points are counted separately. The two joined emoji take two columns each,
    // and the joiner between them takes none and is not stored, so the cursor stands at 4. The
    // accented e and a are four code points in two columns, as each mark shares the cell of its
    // letter.
    const Case cases[] = {
        {"Latin", "caf\u00e9 na\u00efve", 10, U"caf\u00e9 na\u00efve"},
        {"Greek and Cyrillic", "\u03b1\u03b2\u0416", 3, U"\u03b1\u03b2\u0416"},
        {"box drawing", "\u250c\u2500\u2510", 3, U"\u250c\u2500\u2510"},
        {"CJK and kana", "\u65e5\u672c\u3042", 6, U"\u65e5\u672c\u3042"},
        {"Hangul", "\ud55c\uad6d", 4, U"\ud55c\uad6d"},
        {"emoji", "\U0001F600\U0001F44D", 4, U"\U0001F600\U0001F44D"},
        {"emoji joined by ZWJ: the joiner left out", "\U0001F468\u200d\U0001F469", 4, U"\U0001F468\U0001F469"},
        {"an emoji with its presentation selector", "\u2764\ufe0f", 1, U"\u2764\ufe0f"},
        {"half-width katakana", "\uff71\uff72", 2, U"\uff71\uff72"},
        {"combining marks join", "e\u0301a\u0308", 2, U"e\u0301a\u0308"},
        {"a mark after a wide glyph", "\u304b\u3099x", 3, U"\u304b\u3099x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        receive(c.text);
        EXPECT_EQ(screen.cursor_col, c.cells);
        EXPECT_EQ(shown(1), c.want);
    }
}

TEST_F(Utf8, AWideCharacterAtTheLastColumnWraps) {
    // Column 39 is the last of 40, and a wide glyph needs two cells, so it moves whole to columns
    // 0 and 1 of the next row.
    screen.cursor_col = 39;
    receive("\u4e00");
    EXPECT_EQ(screen.cursor_row, 2);
    EXPECT_EQ(screen.cursor_col, 2);
    EXPECT_EQ(ext::code_of(memconsole::ext_cell(2, 0)), 0x4E00u);
}

TEST_F(Utf8, SequencesGoToTheParser) {
    // Positions in sequences count from 1: 3;5 is row 2, column 4 here, and the wide glyph then
    // leaves the cursor at column 6. The abc goes on row 1 before the erase, which is why a cell
    // of that row is looked at afterwards.
    receive("abc\x1b[1;1H\x1b[2J" "\xce\xb1\x1b[3;5H\xe4\xb8\x80");
    EXPECT_EQ(screen.cursor_row, 2);
    EXPECT_EQ(screen.cursor_col, 6);
    EXPECT_EQ(ext::code_of(memconsole::ext_cell(0, 0)), 0x3B1u);
    EXPECT_EQ(ext::code_of(memconsole::ext_cell(2, 4)), 0x4E00u);
    // Erased cells hold no code point any more.
    EXPECT_EQ(ext::code_of(memconsole::ext_cell(1, 1)), 0u);
    // A reset forgets a character cut short.
    receive("\xe4\xb8");
    // Two of three bytes have come, so the character is waiting for its last.
    EXPECT_NE(vt.pending, 0);
    utf8_emulation.reset();
    EXPECT_EQ(vt.pending, 0);
    // Without the reset this byte would complete E4 B8 80, which is U+4E00. After it, the byte is
    // a lone continuation and gives a replacement at column 6, where the cursor was left.
    receive("\x80");
    EXPECT_EQ(ext::code_of(memconsole::ext_cell(2, 6)), 0xFFFDu);
}

TEST_F(Utf8, TheNameAndTheKeys) {
    EXPECT_STREQ(utf8_emulation.name, "VT100 UTF-8");
    EXPECT_STREQ(utf8_emulation.terminal_type, "VT100");
    struct Case {
        const char* name;
        std::string typed;  // what the input method gives, as UTF-8
        std::vector<std::pair<int, int>> keys;  // (ch, scan) the keyboard delivers
    };
    // This scan code marks a key as one raw UTF-8 byte. With scan 0, the C3 of an accented e would
    // look like a half-width katakana in Shift-JIS.
    const int raw = utf8_byte_scan;
    // A character travels as Shift-JIS only if that form leads back to the same character;
    // otherwise each of its UTF-8 bytes is a key of its own.
    const Case cases[] = {
        {"ASCII", "hi", {{'h', 0}, {'i', 0}}},
        {"kanji: its Shift-JIS pair, for local prompts too", "\u65e5", {{0x93, 0}, {0xFA, 0}}},
        {"half-width katakana: one byte", "\uff71", {{0xB1, 0}}},
        {"no Shift-JIS form: its UTF-8", "\u00e9", {{0xC3, raw}, {0xA9, raw}}},
        {"emoji", "\U0001F600", {{0xF0, raw}, {0x9F, raw}, {0x98, raw}, {0x80, raw}}},
        {"a pair that would come back as another character", "\u301c", {{0xE3, raw}, {0x80, raw}, {0x9C, raw}}},
        {"Hangul", "\ud55c", {{0xED, raw}, {0x95, raw}, {0x9C, raw}}},
    };
    key_decoder_pass_utf8(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key_decoder_reset();
        std::deque<KeyRecord> keys;
        key_decoder_feed(reinterpret_cast<const unsigned char*>(c.typed.data()), c.typed.size(), keys);
        std::vector<std::pair<int, int>> got;
        for (const KeyRecord& k : keys) got.emplace_back(k.ch, k.scan);
        EXPECT_EQ(got, c.keys);
        // Whatever the keyboard made of it, the host gets the text typed.
        scripted::clear_written();
        // The emulation has to join the keys again: 93 and FA, one Shift-JIS pair, must go out as
        // the three bytes E6 97 A5, while marked bytes go out as they are.
        for (const KeyRecord& k : keys) utf8_emulation.key(k.ch, k.scan, k.shift);
        EXPECT_EQ(scripted::written(), c.typed);
    }
    // Without it a character with no Shift-JIS form gives no key.
    key_decoder_pass_utf8(false);
    // Clears the decoder so that the emoji below is judged by the changed setting alone.
    key_decoder_reset();
    std::deque<KeyRecord> keys;
    const std::string emoji = "\U0001F600";
    key_decoder_feed(reinterpret_cast<const unsigned char*>(emoji.data()), emoji.size(), keys);
    EXPECT_TRUE(keys.empty());
    // Cursor keys and Ctrl-Space as in the other codes.
    scripted::clear_written();
    // E0 with scan 48 is the cursor-up key, sent as ESC O A; the space with the Ctrl bit 0x0004
    // sends a zero byte.
    utf8_emulation.key(0xE0, 0x48, 0);
    utf8_emulation.key(0x20, 0, 0x0004);
    // The length is given because the expected text ends in a zero byte, which would otherwise be
    // dropped.
    EXPECT_EQ(scripted::written(), std::string("\x1bOA\0", 4));
}

}  // namespace
