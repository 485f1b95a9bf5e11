// Key translation: the bytes each key sends in each line code, with the
// shift sequences of the JIS codes, checked on a recording link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/kanji.h"
#include "tests/unit/kanji_oracle.h"
#include "tests/unit/support.h"

namespace {

// One keystroke in the order emu.key takes it: character byte, scan code, shift state. A
// double-byte character is two of these, lead then trail, both with scan 0.
struct Key {
    int ch, scan, shift;
};
Key ch(int c) { return {c, 0, 0}; }
// 0xE0 is also a Shift-JIS lead byte, so the scan code decides: with scan 0x48 the record is a
// cursor key, with scan 0 (as from ch) it starts a character.
Key ext(int scan, int c = 0xE0) { return {c, scan, 0}; }
// The character is still a plain 0x20 here; the shift state alone tells it from the space bar.
const Key ctrl_space{0x20, 0x39, 0x0004};
const Key nul_key{0x00, 0, 0};  // Ctrl-Space or Ctrl-2 as a terminal sends them: the NUL byte

const std::string ESC = "\x1b";
// KI shifts to kanji and KO back from it; SO and SI do the same for kana. They are built from ESC
// at start-up, so ESC must stay defined above them.
const std::string KI = ESC + "$@", KO = ESC + "(J", SO = "\x0e", SI = "\x0f";

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::install();
        emulation_reset();
    }
    // Installs the link and resets the emulation again on each call, so one test can call it many
    // times: no shift or waiting lead is carried over, and written() holds just the bytes of these
    // keys.
    std::string type(const EmulationOps& emu, const std::vector<Key>& keys) {
        scripted::install();
        emulation_reset();
        for (const Key& k : keys) emu.key(k.ch, k.scan, k.shift);
        return scripted::written();
    }
};

const EmulationOps* const all_codes[] = {&sjis_emulation, &euc_emulation, &jis7_emulation, &jis8_emulation};

TEST_F(KeyTest, ExtendedKeysAreTheSameInEveryCode) {
    struct Case {
        int scan;
        std::string bytes;
    };
    // An empty string means the key sends nothing, not even its 0xE0 or 0x00 prefix. The NUL is
    // written as std::string(1, '\0') because a literal "\0" would convert to an empty string and
    // turn that case into "sends nothing".
    const Case cases[] = {
        {0x48, ESC + "OA"}, {0x50, ESC + "OB"}, {0x4D, ESC + "OC"}, {0x4B, ESC + "OD"},
        {0x47, ESC + "[H"}, {0x3B, ESC + "OP"}, {0x3C, ESC + "OQ"}, {0x3D, ESC + "OR"},
        {0x3E, ESC + "OS"}, {0x53, "\x7f"},     {0x03, std::string(1, '\0')},
        {0x3F, ""},  // F5
        {0x49, ""},  // Page Up
        {0x4F, ""},  // End
        {0x52, ""},  // Insert
    };
    for (const EmulationOps* emu : all_codes) {
        SCOPED_TRACE(emu->name);
        for (const auto& c : cases) {
            // An extended key may arrive with either prefix, 0xE0 or 0x00; the scan code alone
            // must pick the sequence.
            EXPECT_EQ(type(*emu, {ext(c.scan, 0xE0)}), c.bytes) << std::hex << c.scan;
            EXPECT_EQ(type(*emu, {ext(c.scan, 0x00)}), c.bytes) << std::hex << c.scan;
        }
        EXPECT_EQ(type(*emu, {ctrl_space}), std::string(1, '\0'));
        EXPECT_EQ(type(*emu, {nul_key}), std::string(1, '\0'));
        // Two more shift states that must turn the space into NUL, like 0x0004 in ctrl_space. The
        // 0x0003 below must not.
        EXPECT_EQ(type(*emu, {{0x20, 0x39, 0x0100}}), std::string(1, '\0'));
        EXPECT_EQ(type(*emu, {{0x20, 0x39, 0x0400}}), std::string(1, '\0'));
        EXPECT_EQ(type(*emu, {{0x20, 0x39, 0x0003}}), " ");  // Shift only
        EXPECT_EQ(type(*emu, {ch('a'), ch('\r')}), "a\r");
    }
}

TEST_F(KeyTest, SequencesPerCode) {
    struct Case {
        const char* name;
        const EmulationOps* emu;
        std::vector<Key> keys;
        std::string bytes;
    };
    // 82 A0 is JIS 24 22: EUC sets both high bits (A4 A2), the JIS codes send the pair bare after
    // KI. Kana B1 is 8E B1 in EUC and 31 after SO. Going from kanji to kana takes KO and then SO.
    // A held lead sends nothing until its trail comes, so a NUL or cursor key typed between them
    // goes out first. The two JIS codes differ on controls: jis7 shifts back before Enter or DEL,
    // jis8 sends them inside the shift and shifts back at the next ASCII character.
    const Case cases[] = {
        {"sjis pair as typed", &sjis_emulation, {ch(0x82), ch(0xA0)}, "\x82\xa0"},
        {"sjis kana as typed", &sjis_emulation, {ch(0xB1)}, "\xb1"},
        {"euc pair", &euc_emulation, {ch(0x82), ch(0xA0)}, "\xa4\xa2"},
        {"euc kana", &euc_emulation, {ch(0xB1)}, "\x8e\xb1"},
        {"euc 0xA0 is kana", &euc_emulation, {ch(0xA0)}, "\x8e\xa0"},
        {"euc lead 0xE0 with scan 0", &euc_emulation, {ch(0xE0), ch(0x9F)}, "\xe0\xa1"},
        {"euc lead waits through ctrl-space", &euc_emulation, {ch(0x82), ctrl_space, ch(0xA0)},
         std::string(1, '\0') + "\xa4\xa2"},
        {"euc lead waits through extended key", &euc_emulation, {ch(0x82), ext(0x48), ch(0xA0)},
         ESC + "OA\xa4\xa2"},
        {"euc trail is not checked", &euc_emulation, {ch(0x82), ch(0x0D)}, "\xa3\xee"},
        {"jis7 ascii kanji ascii", &jis7_emulation, {ch('a'), ch(0x82), ch(0xA0), ch('b')},
         "a" + KI + "\x24\x22" + KO + "b"},
        {"jis7 kana then ascii", &jis7_emulation, {ch(0xB1), ch('a')}, SO + "\x31" + SI + "a"},
        {"jis7 kanji then kana", &jis7_emulation, {ch(0x82), ch(0xA0), ch(0xB1)},
         KI + "\x24\x22" + KO + SO + "\x31"},
        {"jis7 kana then kanji", &jis7_emulation, {ch(0xB1), ch(0x82), ch(0xA0)},
         SO + "\x31" + SI + KI + "\x24\x22"},
        {"jis7 two kanji, one shift", &jis7_emulation, {ch(0x82), ch(0xA0), ch(0x82), ch(0xA2)},
         KI + "\x24\x22\x24\x24"},
        {"jis7 two kana, one shift", &jis7_emulation, {ch(0xB1), ch(0xB2)}, SO + "\x31\x32"},
        {"jis7 enter after kanji shifts back", &jis7_emulation, {ch(0x82), ch(0xA0), ch('\r')},
         KI + "\x24\x22" + KO + "\r"},
        {"jis7 DEL after kana shifts back", &jis7_emulation, {ch(0xB1), ch(0x7F)}, SO + "\x31" + SI + "\x7f"},
        {"jis7 extended keys keep the shift", &jis7_emulation, {ch(0x82), ch(0xA0), ext(0x48), ch('a')},
         KI + "\x24\x22" + ESC + "OA" + KO + "a"},
        {"jis7 ctrl-space keeps the shift", &jis7_emulation, {ch(0xB1), ctrl_space, ch('a')},
         SO + "\x31" + std::string(1, '\0') + SI + "a"},
        {"jis7 NUL key after kanji keeps the shift", &jis7_emulation, {ch(0x82), ch(0xA0), nul_key, ch('a')},
         KI + "\x24\x22" + std::string(1, '\0') + KO + "a"},
        {"jis7 NUL key after kana keeps the shift", &jis7_emulation, {ch(0xB1), nul_key, ch('a')},
         SO + "\x31" + std::string(1, '\0') + SI + "a"},
        {"jis7 lead waits through a NUL key", &jis7_emulation, {ch(0x82), nul_key, ch(0xA0)},
         std::string(1, '\0') + KI + "\x24\x22"},
        {"jis8 NUL key after kanji keeps the shift", &jis8_emulation, {ch(0x82), ch(0xA0), nul_key, ch('a')},
         KI + "\x24\x22" + std::string(1, '\0') + KO + "a"},
        {"euc lead waits through a NUL key", &euc_emulation, {ch(0x82), nul_key, ch(0xA0)},
         std::string(1, '\0') + "\xa4\xa2"},
        {"jis8 enter after kanji alone", &jis8_emulation, {ch(0x82), ch(0xA0), ch('\r'), ch('x')},
         KI + "\x24\x22\r" + KO + "x"},
        {"jis8 kana then ascii", &jis8_emulation, {ch(0xB1), ch('a')}, SO + "\x31" + SI + "a"},
        {"jis8 controls in kana", &jis8_emulation, {ch(0xB1), ch(0x08), ch(0x7F), ch(0xB2)},
         SO + "\x31\x08\x7f\x32"},
        {"jis8 kanji then kana", &jis8_emulation, {ch(0x82), ch(0xA0), ch(0xB1)},
         KI + "\x24\x22" + KO + SO + "\x31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type(*c.emu, c.keys), c.bytes);
    }
}

TEST_F(KeyTest, ResetForgetsShiftAndWaitingLead) {
    // 82 A0 puts the link in the kanji shift, and the second 82 is left waiting for its trail, so
    // there is both a shift and a lead for the reset to forget.
    jis7_emulation.key(0x82, 0, 0);
    jis7_emulation.key(0xA0, 0, 0);
    jis7_emulation.key(0x82, 0, 0);
    emulation_reset();
    // Drops the shift and the pair sent above, leaving just what the next key sends.
    scripted::clear_written();
    // 0x61 would be taken as the trail of a lead still waiting, and a shift still in force would
    // put KO in front of it; a bare "a" shows that both are gone.
    jis7_emulation.key('a', 0, 0);
    EXPECT_EQ(scripted::written(), "a");  // no ESC ( J: the host is not told
    EXPECT_EQ(key_state.shift, 0);
    EXPECT_EQ(key_state.pending, 0);
}

// Every Shift-JIS character from the input method goes out as iconv would
// write it in EUC-JP, and in ISO-2022-JP as the 7-bit pair after the shift.
TEST_F(KeyTest, EveryCharacterMatchesIconv) {
    const auto defined = defined_jis_cells();
    for (auto [j1, j2] : defined) {
        // Setting the high bit of both 7-bit JIS bytes gives the EUC-JP form, for example 24 22 to
        // A4 A2. iconv then supplies the Shift-JIS bytes to type.
        std::string euc{static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)}, sjis;
        // Fatal on failure, because sjis[0] and sjis[1] are read next.
        ASSERT_TRUE(iconv_convert("EUC-JP", "SHIFT_JIS", euc, &sjis));
        // The cast keeps bytes from 0x80 up positive where char is signed; 0x82 would otherwise
        // become a negative key code.
        const std::vector<Key> keys = {ch(static_cast<unsigned char>(sjis[0])),
                                       ch(static_cast<unsigned char>(sjis[1]))};
        ASSERT_EQ(type(euc_emulation, keys), euc) << std::hex << j1 << " " << j2;
        const std::string pair{static_cast<char>(j1), static_cast<char>(j2)};
        // Each call of type starts unshifted, so KI comes before every pair, and no KO follows
        // because nothing is typed after it.
        ASSERT_EQ(type(jis7_emulation, keys), KI + pair) << std::hex << j1 << " " << j2;
        ASSERT_EQ(type(jis8_emulation, keys), KI + pair) << std::hex << j1 << " " << j2;
        ASSERT_EQ(type(sjis_emulation, keys), sjis);
    }
    // The half-width katakana are single bytes in Shift-JIS, 0xA1 to 0xDF, and so are one key
    // each; EUC-JP writes them as 8E and the same byte.
    for (int k = 0xA1; k <= 0xDF; ++k) {
        std::string sjis(1, static_cast<char>(k)), euc;
        ASSERT_TRUE(iconv_convert("SHIFT_JIS", "EUC-JP", sjis, &euc));
        EXPECT_EQ(type(euc_emulation, {ch(k)}), euc) << std::hex << k;
    }
}

}  // namespace
