/*
 * Checks the bottom-row prompt and its line editor, the functions that read one key, and the help
 * and link status panels, against a console kept in memory. Keys are queued first, then the call
 * under test runs and takes what it needs; its result, the cells, the cursor and the number of
 * unread keys are compared. show_message has to come before read_line, because the field follows
 * the prompt on the same row. Console and key queue are shared state, so the table-driven tests
 * call use_memory_screen before each case, which also drops keys the previous case left unread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/message_line.h"
#include "core/startup.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace {

// Gives each test a 25 by 80 screen, whose bottom row is 24, and the scripted link, whose status
// text the last test looks for.
class MessageLine : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen(25, 80);
        scripted::install();
    }

    // The whole console as text, to tell whether a command put it back.
    static std::string all_rows() {
        // Holds characters without colours, so a change of attribute alone does not show in a
        // comparison.
        std::string s;
        for (int r = 0; r < screen.rows; ++r) s += memconsole::row_text(r) + "\n";
        return s;
    }

    static uint8_t attribute_at(int row, int col) {
        uint16_t cell = 0;
        // Counted in bytes: one cell is two, the character in the low byte of the word and the
        // attribute in the high byte.
        size_t length = 2;
        vio_read_cell_str(&cell, &length, row, col);
        return static_cast<uint8_t>(cell >> 8);
    }

    static std::string trimmed_row(int row) {
        std::string s = memconsole::row_text(row);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
        // is erased as wanted.
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

// Takes numbers so that a 0x00 can stand in the middle of the typed text, where a string literal
// would be cut.
std::string keys(std::initializer_list<int> codes) {
    std::string s;
    for (int c : codes) s += static_cast<char>(c);
    return s;
}

TEST_F(MessageLine, ReadLineEditKeys) {
    struct Case {
        const char* name;
        std::string preset;
        std::string typed;
        // Size of the buffer with its terminator: 4 leaves room for three characters.
        int size;
        bool accepted;
        std::string text;   // what the buffer holds afterwards
        size_t keys_left;
    };
    // A full field accepts the line without Enter: with size 4, "abcd" returns "abc" and leaves d
    // unread, and a preset "abc" returns before the first key is read. Abandoning gives a null
    // result but leaves the text typed so far in the buffer. Literals such as "\x1b" "cd" are
    // split because a hex escape would otherwise take the following c and d as more digits.
    const Case cases[] = {
        {"preset edited from its end", "C:\\WORK", "\b\r", 128, true, "C:\\WOR", 0},
        {"DEL removes like BS", "", "abc\x7f" "d\r", 128, true, "abd", 0},
        {"BS on an empty field", "", "\b\bx\n", 128, true, "x", 0},
        {"Ctrl-U removes all", "old", "\x15new\r", 128, true, "new", 0},
        {"Ctrl-X removes all", "old", "ab\x18z\r", 128, true, "z", 0},
        {"ESC abandons, text kept", "", "ab\x1b" "cd", 128, false, "ab", 2},
        {"Ctrl-C abandons", "pre", "x\x03", 128, false, "prex", 0},
        {"Ctrl-G abandons", "", "x\x07", 128, false, "x", 0},
        {"single national and control codes ignored", "",
         keys({'a', 0x80, 0xA0, 0xB1, 0xDF, 0xFD, 0xFF, 0x00, 0x01, 'b', '\r'}), 128, true, "ab", 0},
        {"size - 1 characters accept the line", "", "abcd", 4, true, "abc", 1},
        {"preset that fills the field returns at once", "abc", "x\r", 4, true, "abc", 2},
        {"keyboard end abandons", "", "ab", 128, false, "ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        // Filled with Z rather than zeros, so that a terminator missing after the edited text is
        // not hidden by the storage.
        std::vector<char> buffer(static_cast<size_t>(c.size), 'Z');
        // The + 1 copies the terminator too: read_line takes the preset as a C string and edits it
        // in place.
        std::memcpy(buffer.data(), c.preset.c_str(), c.preset.size() + 1);
        memconsole::push_text(c.typed);
        show_message("Prompt: ");
        char* result = read_line(buffer.data(), c.size);
        EXPECT_EQ(result != nullptr, c.accepted);
        if (c.accepted) {
            // An accepted line comes back as the caller's own buffer, not as a copy.
            EXPECT_EQ(result, buffer.data());
        }
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(memconsole::keys_left(), c.keys_left);
    }
}

TEST_F(MessageLine, ReadLineSizeLimitAtOneTwentySeven) {
    char buffer[128] = "";
    // No Enter is queued: the 127th character fills the 128-byte buffer and accepts the line,
    // which leaves 3 of the 130 keys.
    memconsole::push_text(std::string(130, 'q'));
    show_message("Execute Command : ");
    ASSERT_NE(read_line(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::strlen(buffer), 127u);
    EXPECT_EQ(memconsole::keys_left(), 3u);
}

// A double-byte character arrives as two key records, lead then trail; the
// editor keeps it whole, even when its trail byte looks like ASCII (表 is
// 95 5C, a backslash behind the lead; ア is 83 41, an "A").
TEST_F(MessageLine, ReadLineDoubleByteCharacters) {
    struct Case {
        const char* name;
        std::string preset;
        std::string typed;
        int size;
        bool accepted;
        std::string text;
        size_t keys_left;
    };
    // Whether a last byte 5C is a trail can be told only by pairing from the start of the text: in
    // 95 5C 5C the first 5C belongs to 95, so backspace takes one byte, while in a 95 5C it takes
    // two. At the limit a pair goes in whole or not at all: with size 4, "ab" has one byte of
    // room, so 82 A0 is dropped and c then fills the line. A lead byte followed by Enter or ESC is
    // dropped, and that key still does its own work.
    const Case cases[] = {
        {"a pair is text", "", "a\x82\xA0" "b\r", 128, true, "a\x82\xA0" "b", 0},
        {"trail bytes in the ASCII range stay in their pair", "", "echo \x83\x41\x95\x5c\r", 128, true,
         "echo \x83\x41\x95\x5c", 0},
        {"a trail byte that is also a lead byte", "", "\x88\x9f\x88\x9f\r", 128, true, "\x88\x9f\x88\x9f", 0},
        {"backspace removes the whole pair", "", "a\x95\x5c\b\r", 128, true, "a", 0},
        {"backspace twice over two pairs", "", "a\x95\x5c\x83\x41\b\b\r", 128, true, "a", 0},
        {"backspace on a preset pair", "x\x88\x9f", "\b\r", 128, true, "x", 0},
        {"backspace after a pair takes the single byte", "\x95\x5c\x5c", "\b\r", 128, true, "\x95\x5c", 0},
        {"Ctrl-U removes pairs too", "\x95\x5c", "\x83\x41\x15z\r", 128, true, "z", 0},
        {"a pair that would pass the limit is left out", "ab", "\x82\xA0" "c", 4, true, "abc", 0},
        {"a pair that just fits fills the line", "a", "\x82\xA0" "x", 4, true, "a\x82\xA0", 1},
        {"a lone lead byte before Enter is ignored", "", "a\x82\r", 128, true, "a", 0},
        {"a lone lead byte before ESC is ignored", "", "a\x82\x1b" "b", 128, false, "a", 1},
        {"a lone lead byte at the keyboard's end", "", "a\x82", 128, false, "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        std::vector<char> buffer(static_cast<size_t>(c.size), 'Z');
        std::memcpy(buffer.data(), c.preset.c_str(), c.preset.size() + 1);
        memconsole::push_text(c.typed);
        show_message("Prompt: ");
        char* result = read_line(buffer.data(), c.size);
        EXPECT_EQ(result != nullptr, c.accepted);
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(memconsole::keys_left(), c.keys_left);
    }
}

// Extended keys carry a scan code: 0xE0 with one is no lead byte.
TEST_F(MessageLine, ReadLineIgnoresExtendedKeys) {
    char buffer[16] = "";
    memconsole::push_text("a");
    // Neither prefix, 0xE0 or 0x00, may leave a byte in the field or swallow the key after it, so
    // a and b end up side by side.
    memconsole::push_key(0xE0, 0x48);
    memconsole::push_key(0x00, 0x3B);
    memconsole::push_text("b\r");
    show_message("> ");
    ASSERT_NE(read_line(buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "ab");
}

TEST_F(MessageLine, WordErase) {
    struct Case {
        std::string preset;
        int presses;
        std::string expected;
    };
    // The results fit one order of steps per press: trailing spaces go first, then a run of
    // punctuation, then the word before it. "copy abc.txt" loses txt, then the dot with abc, then
    // the space with copy. "x ." keeps its x, because the space in front of the dot ends the
    // erase. Double-byte characters count as word characters, even with a trail byte 5C that looks
    // like a backslash.
    const Case cases[] = {
        {"copy abc.txt", 1, "copy abc."},
        {"copy abc.txt", 2, "copy "},
        {"copy abc.txt", 3, ""},
        {"a b ", 1, "a "},
        {"x .", 1, "x "},
        {"a..b", 1, "a.."},
        {"run --all", 1, "run --"},
        {"run --all", 2, "run "},
        {"x \x82\xA0", 1, "x "},
        {"", 1, ""},
        {"word", 2, ""},
        {"a \x95\x5c\x83\x41", 1, "a "},      // 表ア: two word characters
        {"a \x95\x5c\x95\x5c", 1, "a "},      // 表表: trail bytes are no punctuation
        {"x.\x95\x5c", 1, "x."},
        {"\x95\x5c.", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.preset + "' x" + std::to_string(c.presses));
        use_memory_screen(25, 80);
        char buffer[64];
        std::strcpy(buffer, c.preset.c_str());
        // 0x17 is Ctrl-W, one for each press; the Enter behind them accepts what is left.
        memconsole::push_text(std::string(static_cast<size_t>(c.presses), '\x17') + "\r");
        show_message("> ");
        ASSERT_NE(read_line(buffer, sizeof buffer), nullptr);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
}

TEST_F(MessageLine, FieldFollowsPromptInMessageColours) {
    char buffer[32] = "abc";
    memconsole::push_text("d\r");
    show_message("Directory to ");
    ASSERT_NE(read_line(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(trimmed_row(24), "Directory to abcd");
    // The prompt takes columns 0 to 12 and the field "abcd" 13 to 16, so these columns test the
    // prompt, both ends of the field and the blank rest of the row. The cursor must then stand at
    // 17.
    for (int col : {0, 13, 16, 79}) EXPECT_EQ(attribute_at(24, col), colour_table[7]) << col;
    int row = -1, col = -1;
    vio_get_cur_pos(&row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(col, 17);
}

TEST_F(MessageLine, FieldAtTheRightEdgeKeepsTakingCharacters) {
    use_memory_screen(5, 20);
    // Kept to show that text reaching the last column of the bottom row does not scroll the
    // screen.
    const std::string row3 = memconsole::row_text(3);
    char buffer[32] = "";
    memconsole::push_text("0123456789\r");
    show_message("fifteen chars: ");
    ASSERT_NE(read_line(buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "0123456789");
    // The prompt takes 15 of the 20 columns, so five digits show; the buffer still receives all
    // ten.
    EXPECT_EQ(memconsole::row_text(4), "fifteen chars: 01234");
    EXPECT_EQ(memconsole::row_text(3), row3);  // nothing ran on past the edge
    int row = -1, col = -1;
    vio_get_cur_pos(&row, &col);
    EXPECT_EQ(row, 4);
    EXPECT_LT(col, 20);
}

TEST_F(MessageLine, ShowMessage) {
    struct Case {
        std::string text;
        int cursor_col;
    };
    // The cursor goes behind the text, at column 21 for 21 characters, but stays on the row: a
    // text of 100 characters is cut to 80 and leaves it at column 79.
    const Case cases[] = {
        {"", 0},
        {"Cannot open save file", 21},
        {std::string(100, 'L'), 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        use_memory_screen(25, 80);
        const std::string row23 = memconsole::row_text(23);
        // Fills the row with X first, so that a message which did not blank the rest of the row
        // would leave some of them showing.
        vio_wrt_char_str_att(std::string(80, 'X').c_str(), 80, 24, 0, 0x07);
        show_message(c.text.c_str());
        std::string expected = c.text.substr(0, 80);
        // Pads a short text to the full width with the spaces the message must write.
        expected.resize(80, ' ');
        EXPECT_EQ(memconsole::row_text(24), expected);
        EXPECT_EQ(memconsole::row_text(23), row23);
        for (int col : {0, 40, 79}) EXPECT_EQ(attribute_at(24, col), colour_table[7]);
        int row = -1, col = -1;
        vio_get_cur_pos(&row, &col);
        EXPECT_EQ(row, 24);
        EXPECT_EQ(col, c.cursor_col);
    }
}

// A double-byte character cut by the right edge leaves a space there: half
// of a pair would show as some other character.
TEST_F(MessageLine, TextAtTheEdgeNeverShowsHalfACharacter) {
    use_memory_screen(5, 20);
    // The pair would need columns 19 and 20 of a row that ends at 19. One letter fewer, as in the
    // next message, and it fits exactly.
    show_message((std::string(19, 'L') + "\x82\xA0").c_str());
    EXPECT_EQ(memconsole::row_text(4), std::string(19, 'L') + " ");
    show_message((std::string(18, 'L') + "\x82\xA0").c_str());
    EXPECT_EQ(memconsole::row_text(4), std::string(18, 'L') + "\x82\xA0");

    char buffer[32] = "";
    memconsole::push_text("0123\x82\xA0" "5\r");
    show_message("fifteen chars: ");
    ASSERT_NE(read_line(buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "0123\x82\xA0" "5");
    // The prompt and 0123 fill 19 columns, which leaves one for the pair: it shows as a space,
    // while the buffer keeps the character and the 5 behind it.
    EXPECT_EQ(memconsole::row_text(4), "fifteen chars: 0123 ");
}

// Consumers of one key take a double-byte character whole: its trail byte
// (often in the ASCII range) never counts as a key of its own.
TEST_F(MessageLine, OneKeyConsumersTakeTheWholeCharacter) {
    struct Case {
        const char* name;
        // A plain function pointer; the lambdas below capture nothing, so they convert to it and
        // give functions of different kinds one form.
        int (*consume)();
        std::string typed;
        int result;
        size_t keys_left;
    };
    // The x behind a character shows how far a call went: from 95 5C x, read_key returns 95, takes
    // 5C along and leaves x. 1D cannot be a trail byte, so behind a lone 95 it still counts as the
    // escape key, within the same call. Behind the complete pair 95 5C it is left for the next
    // call.
    const Case cases[] = {
        {"read_key gives the lead byte", [] { return read_key(); }, "\x95\x5cx", 0x95, 1},
        {"read_key, trail byte that is also a lead", [] { return read_key(); }, "\x88\x9fx", 0x88, 1},
        {"read_key, half-width katakana is one key", [] { return read_key(); }, "\xb1x", 0xB1, 1},
        {"wait_key", [] { wait_key(); return 0; }, "\x95\x5cx", 0, 1},
        {"escape_key_pressed", [] { return escape_key_pressed(); }, "\x95\x5c\x1d", 0, 1},
        {"escape key behind a lone lead byte", [] { return escape_key_pressed(); }, "\x95\x1dx", 1, 1},
        {"escape key behind a character", [] { escape_key_pressed(); return escape_key_pressed(); },
         "\x83\x41\x1d", 1, 0},
        {"help panel: the character closes it", [] { return help_panel("title"); }, "?\x95\x5cx", 0x95, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        memconsole::push_text(c.typed);
        EXPECT_EQ(c.consume(), c.result);
        EXPECT_EQ(memconsole::keys_left(), c.keys_left);
    }
}

TEST_F(MessageLine, TakeTrail) {
    struct Case {
        const char* name;
        std::vector<KeyRecord> keys;
        int trail;
        size_t keys_left;
    };
    // Builds the record of a key that was read, which status 1 marks. The default record at the
    // end of this test stands for no key.
    auto key = [](uint8_t ch, uint8_t scan = 0) {
        KeyRecord k;
        k.ch = ch;
        k.scan = scan;
        k.status = 1;
        return k;
    };
    // The result is the trail byte, or -1 when nothing was taken. B1 is a complete character by
    // itself, and E0 is a lead byte only with scan 0. A lead with an empty keyboard behind it
    // gives -1 instead of waiting.
    const Case cases[] = {
        {"lead and trail", {key(0x95), key(0x5C), key('x')}, 0x5C, 1},
        {"lead E0 of a character", {key(0xE0), key(0x40)}, 0x40, 0},
        {"last lead byte value", {key(0xFC), key(0x4B)}, 0x4B, 0},
        {"ASCII takes nothing", {key('a'), key('b')}, -1, 1},
        {"half-width katakana takes nothing", {key(0xB1), key(0xB2)}, -1, 1},
        {"extended key takes nothing", {key(0xE0, 0x48), key('b')}, -1, 1},
        {"lead with nothing behind it", {key(0x82)}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        for (const KeyRecord& k : c.keys) memconsole::push_key(k.ch, k.scan);
        KeyRecord first;
        // take_trail works on a key already removed from the queue: the first is read here, and
        // the call may then take the one behind it.
        ASSERT_EQ(kbd_char_in(&first, 0), 0);
        EXPECT_EQ(take_trail(first), c.trail);
        EXPECT_EQ(memconsole::keys_left(), c.keys_left);
    }
    KeyRecord none;  // no key was read: nothing to take
    // 5C would do as a trail byte, so it is the empty first record that must keep it in the queue.
    memconsole::push_key(0x5C);
    EXPECT_EQ(take_trail(none), -1);
    EXPECT_EQ(memconsole::keys_left(), 1u);
}

TEST_F(MessageLine, KeyInput) {
    memconsole::push_key(0xE0, 0x48);
    memconsole::push_key('k');
    // An extended key is returned as its prefix without the scan code. The k behind it, whose
    // value 6B lies in the trail range, must not be taken along as a trail byte.
    EXPECT_EQ(read_key(), 0xE0);
    wait_key();
    EXPECT_EQ(memconsole::keys_left(), 0u);
    EXPECT_EQ(read_key(), -1);  // keyboard at its end
}

TEST_F(MessageLine, EscapeKeyPressedNeverWaits) {
    // With no key queued the call returns 0 at once.
    EXPECT_EQ(escape_key_pressed(), 0);
    memconsole::push_key('x');
    memconsole::push_key(escape_character);
    EXPECT_EQ(escape_key_pressed(), 0);
    EXPECT_EQ(memconsole::keys_left(), 1u);  // the x is gone
    EXPECT_EQ(escape_key_pressed(), 1);
    EXPECT_EQ(escape_key_pressed(), 0);
}

TEST_F(MessageLine, HelpPanelQuestionMarkKeepsIt) {
    const std::string before = all_rows();
    // Three question marks keep the panel open, B closes it and is the result, and x stays unread.
    memconsole::push_text("???Bx");
    EXPECT_EQ(help_panel("Dorvik test title"), 'B');
    EXPECT_EQ(memconsole::keys_left(), 1u);
    EXPECT_EQ(all_rows(), before);
}

TEST_F(MessageLine, LinkStatusWaitsForAKey) {
    const std::string before = all_rows();
    memconsole::push_text("ab");
    show_link_status();
    // The panel is already gone from the cells when the call returns, so its text is looked for in
    // the console's recorded output.
    EXPECT_NE(memconsole::console_output().find("scripted link status"), std::string::npos);
    EXPECT_EQ(memconsole::keys_left(), 1u);
    EXPECT_EQ(all_rows(), before);
}

}  // namespace
