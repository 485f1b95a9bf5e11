// Keys in the -ansi profile: the editing and function keys a VT220-style
// keyboard sends, cursor keys by DECCKM, Backspace as DEL, and text in the
// line's code as without the profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulation/ansi_actions.h"
#include "emulation/emulation.h"
#include "emulation/kanji.h"
#include "emulation/vt_parser.h"
#include "tests/unit/support.h"

namespace {

// One call to key(): a character code, a scan code and the shift state. Editing, cursor and
// function keys have 0xE0 or 0x00 as the character and are told apart by the scan code alone.
struct Key {
    int ch, scan, shift;
};
const std::string ESC = "\x1b";

class AnsiKeyTest : public ::testing::Test {
protected:
    // The profile lives in the global vt, so it is put back here or the tests that run next would
    // start in -ansi.
    void TearDown() override {
        vt.profile = vt_profile_vt100;
        vt.actions = &vt100_actions;
        vt.print_hook = 0;
        ansi_state_reset();
    }
    // Installs the scripted link anew, so the result holds what this call wrote and nothing from
    // an earlier one.
    std::string type(const EmulationOps* code, const std::vector<Key>& keys) {
        scripted::install();
        const EmulationOps* emu = emulation_with_ansi(code);
        emu->reset();
        for (const Key& k : keys) emu->key(k.ch, k.scan, k.shift);
        return scripted::written();
    }
};

const EmulationOps* const all_codes[] = {&sjis_emulation, &euc_emulation, &jis7_emulation, &jis8_emulation};

TEST_F(AnsiKeyTest, EditingAndFunctionKeys) {
    struct Case {
        const char* name;
        Key key;
        std::string bytes;
    };
    // The numbers skip 16 and 22: F5 sends 15 and F6 17, F10 sends 21 and F11 23. A single NUL is
    // built with std::string(1, '\0') because a "\0" literal would convert to an empty string.
    const Case cases[] = {
        {"Insert", {0xE0, 0x52, 0}, ESC + "[2~"},  {"Delete", {0xE0, 0x53, 0}, ESC + "[3~"},
        {"Home", {0xE0, 0x47, 0}, ESC + "[1~"},    {"End", {0xE0, 0x4F, 0}, ESC + "[4~"},
        {"PgUp", {0xE0, 0x49, 0}, ESC + "[5~"},    {"PgDn", {0xE0, 0x51, 0}, ESC + "[6~"},
        {"F1", {0x00, 0x3B, 0}, ESC + "OP"},       {"F2", {0x00, 0x3C, 0}, ESC + "OQ"},
        {"F3", {0x00, 0x3D, 0}, ESC + "OR"},       {"F4", {0x00, 0x3E, 0}, ESC + "OS"},
        {"F5", {0x00, 0x3F, 0}, ESC + "[15~"},     {"F6", {0x00, 0x40, 0}, ESC + "[17~"},
        {"F7", {0x00, 0x41, 0}, ESC + "[18~"},     {"F8", {0x00, 0x42, 0}, ESC + "[19~"},
        {"F9", {0x00, 0x43, 0}, ESC + "[20~"},     {"F10", {0x00, 0x44, 0}, ESC + "[21~"},
        {"F11", {0x00, 0x85, 0}, ESC + "[23~"},    {"F12", {0x00, 0x86, 0}, ESC + "[24~"},
        {"Up", {0xE0, 0x48, 0}, ESC + "[A"},       {"Down", {0xE0, 0x50, 0}, ESC + "[B"},
        {"Right", {0xE0, 0x4D, 0}, ESC + "[C"},    {"Left", {0xE0, 0x4B, 0}, ESC + "[D"},
        {"Backspace", {0x08, 0x0E, 0}, "\x7f"},    {"Ctrl-2", {0x00, 0x03, 0}, std::string(1, '\0')},
        {"Ctrl-Space", {0x20, 0x39, 0x0004}, std::string(1, '\0')},
        {"a letter", {'a', 0x1E, 0}, "a"},         {"CR", {0x0D, 0x1C, 0}, "\r"},
    };
    // These keys do not depend on the line's code, so each of the four codes must send the same
    // bytes.
    for (const EmulationOps* code : all_codes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(code->name) + ": " + c.name);
            EXPECT_EQ(type(code, {c.key}), c.bytes);
        }
    }
}

// Works without type(), which would reinstall the link, since the mode has to change between
// keystrokes of one session. Up sends ESC O A while the mode is set and ESC [ A once it is
// cleared.
TEST_F(AnsiKeyTest, CursorKeysFollowDecckm) {
    scripted::install();
    const EmulationOps* emu = emulation_with_ansi(&sjis_emulation);
    emu->reset();
    emu->receive(reinterpret_cast<const unsigned char*>("\x1b[?1h"), 5);
    emu->key(0xE0, 0x48, 0);
    emu->key(0xE0, 0x4B, 0);
    emu->receive(reinterpret_cast<const unsigned char*>("\x1b[?1l"), 5);
    emu->key(0xE0, 0x48, 0);
    EXPECT_EQ(scripted::written(), ESC + "OA" + ESC + "OD" + ESC + "[A");
}

// Text still goes out in the line's code: a kanji typed as its Shift-JIS
// pair, with the JIS shifts where the code has them.
TEST_F(AnsiKeyTest, TextKeepsTheLineCode) {
    // The kanji arrives as two key events, one for each byte of its pair.
    const std::vector<Key> kanji = {{0x93, 0, 0}, {0xFA, 0, 0}, {'a', 0x1E, 0}};  // 日 then a
    EXPECT_EQ(type(&sjis_emulation, kanji), "\x93\xfa" "a");
    EXPECT_EQ(type(&euc_emulation, kanji), "\xc6\xfc" "a");
    // The JIS bytes are the EUC ones without the high bit: 0xC6 0xFC becomes 0x46 0x7C, or F|. The
    // shift back, ESC ( J, must come before the a, or it would be read as half of a kanji.
    EXPECT_EQ(type(&jis7_emulation, kanji), ESC + "$@" + "F|" + ESC + "(Ja");
}

// The profile adds ANSI to the code's name but leaves the terminal type as VT100.
TEST_F(AnsiKeyTest, TitleNamesTheProfile) {
    EXPECT_STREQ(emulation_with_ansi(&sjis_emulation)->name, "ANSI SJIS");
    EXPECT_STREQ(emulation_with_ansi(&euc_emulation)->name, "ANSI EUC");
    EXPECT_STREQ(emulation_with_ansi(&jis8_emulation)->terminal_type, "VT100");
}

}  // namespace
