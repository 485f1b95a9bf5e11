/*
 * Checks that raw terminal bytes become the right key records: escape sequences turn into extended
 * keys with a scan code and shift state, UTF-8 into Shift-JIS bytes. The fixture's decode feeds
 * one chunk and returns the records as comparable values. The decoder keeps unfinished input
 * between calls, so a test either resets it before a case or relies on that state to join split
 * chunks. The memory console's bell count tells a character without a Shift-JIS form from
 * malformed input. One test calls the converter directly from several threads, and the last
 * compares whole with split decoding of random bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/sjis.h"

namespace {

// The compared part of a KeyRecord. The status field is left out because decode checks it
// separately.
struct Key {
    int ch;
    int scan;
    int shift;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    // Even three values of eight hex digits need only 43 bytes with the terminator, so the text
    // fits.
    char text[48];
    std::snprintf(text, sizeof text, "{ch %02X scan %02X shift %04X}", k.ch, k.scan, k.shift);
    return os << text;
}

std::vector<Key> to_keys(const std::deque<KeyRecord>& records) {
    std::vector<Key> keys;
    for (const KeyRecord& r : records) keys.push_back({r.ch, r.scan, r.shift});
    return keys;
}

class KeyDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        console_use_memory(25, 80);
        // Decoder state outlives a test, so an unfinished sequence left by one would otherwise
        // become the start of the next one's input.
        key_decoder_reset();
    }

    // Does not reset the decoder, so successive calls continue one stream. The size is passed
    // along with the data, which makes a NUL byte ordinary input.
    static std::vector<Key> decode(const std::string& bytes, bool then_timeout = false) {
        std::deque<KeyRecord> out;
        key_decoder_feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
        if (then_timeout) key_decoder_timeout(out);
        for (const KeyRecord& r : out) EXPECT_NE(r.status, 0);
        return to_keys(out);
    }
};

constexpr int ctrl = 0x0104;
constexpr int alt = 0x0208;
constexpr int shift = 0x0002;

TEST_F(KeyDecoder, Sequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Key> keys;
    };
    // In the modified forms the parameter after the semicolon selects the shift state and the last
    // byte the key: in ESC [1;5A the 5 means Ctrl and A means Up, so scan 48 becomes 8D, while 2
    // for Shift leaves it at 48. An unknown but complete sequence vanishes whole; one broken by a
    // control byte comes out as plain keys instead. Ctrl-Space is built with a count because a
    // string literal would end at its NUL.
    const Case cases[] = {
        {"plain text", "aZ\r", {{'a', 0, 0}, {'Z', 0, 0}, {'\r', 0, 0}}},
        {"escape character and Ctrl-C are plain", "\x1d\x03", {{0x1D, 0, 0}, {0x03, 0, 0}}},
        {"Ctrl-Space", std::string(1, '\0'), {{0x00, 0, 0}}},
        {"Backspace as DEL", "\x7f", {{0x08, 0x0E, 0}}},
        {"Backspace as BS", "\x08", {{0x08, 0x0E, 0}}},
        {"Up, SS3", "\x1bOA", {{0xE0, 0x48, 0}}},
        {"Up, CSI", "\x1b[A", {{0xE0, 0x48, 0}}},
        {"Down Right Left", "\x1bOB\x1b[C\x1bOD", {{0xE0, 0x50, 0}, {0xE0, 0x4D, 0}, {0xE0, 0x4B, 0}}},
        {"Home, three forms", "\x1b[H\x1bOH\x1b[1~", {{0xE0, 0x47, 0}, {0xE0, 0x47, 0}, {0xE0, 0x47, 0}}},
        {"End", "\x1b[F\x1b[4~", {{0xE0, 0x4F, 0}, {0xE0, 0x4F, 0}}},
        {"Insert Delete", "\x1b[2~\x1b[3~", {{0xE0, 0x52, 0}, {0xE0, 0x53, 0}}},
        {"Page Up, Page Down", "\x1b[5~\x1b[6~", {{0xE0, 0x49, 0}, {0xE0, 0x51, 0}}},
        {"F1-F4, SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{0, 0x3B, 0}, {0, 0x3C, 0}, {0, 0x3D, 0}, {0, 0x3E, 0}}},
        {"F1-F4, vt220", "\x1b[11~\x1b[14~", {{0, 0x3B, 0}, {0, 0x3E, 0}}},
        {"F5 F10 F11 F12", "\x1b[15~\x1b[21~\x1b[23~\x1b[24~", {{0, 0x3F, 0}, {0, 0x44, 0}, {0, 0x85, 0}, {0, 0x86, 0}}},
        {"F1 F5, Linux console", "\x1b[[A\x1b[[E", {{0, 0x3B, 0}, {0, 0x3F, 0}}},
        {"Shift-Up keeps its scan code", "\x1b[1;2A", {{0xE0, 0x48, shift}}},
        {"Ctrl-Up", "\x1b[1;5A", {{0xE0, 0x8D, ctrl}}},
        {"Ctrl-Left Ctrl-Right", "\x1b[1;5D\x1b[1;5C", {{0xE0, 0x73, ctrl}, {0xE0, 0x74, ctrl}}},
        {"Alt-Down", "\x1b[1;3B", {{0x00, 0xA0, alt}}},
        {"Ctrl-Delete", "\x1b[3;5~", {{0xE0, 0x93, ctrl}}},
        {"Shift-F1", "\x1b[1;2P", {{0, 0x54, shift}}},
        {"Ctrl-F1, modifier after SS3", "\x1bO5P", {{0, 0x5E, ctrl}}},
        {"Shift-Tab", "\x1b[Z", {{0, 0x0F, 0}}},
        {"unknown forms are dropped", "\x1b[99~\x1b[?1;2c\x1b[200~x", {{'x', 0, 0}}},
        {"Alt-x as ESC then x", "\x1bx", {{0x1B, 0, 0}, {'x', 0, 0}}},
        {"ESC ESC [A", "\x1b\x1b[A", {{0x1B, 0, 0}, {0xE0, 0x48, 0}}},
        {"control byte breaks a sequence", "\x1b[1\r", {{0x1B, 0, 0}, {'[', 0, 0}, {'1', 0, 0}, {'\r', 0, 0}}},
        {"overlong parameters are consumed and dropped", "\x1b[" + std::string(40, '1') + "~z", {{'z', 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key_decoder_reset();
        EXPECT_EQ(decode(c.bytes), c.keys);
        // These inputs are all complete, so the decoder must not be left waiting for a timeout.
        EXPECT_FALSE(key_decoder_pending());
    }
}

TEST_F(KeyDecoder, SplitSequencesAndTimeOut) {
    // Byte by byte, a sequence still makes one key.
    std::vector<Key> keys;
    // The six calls share the decoder's state; only the final A completes the sequence and yields
    // the key.
    for (char b : std::string("\x1b[1;5A")) {
        for (const Key& k : decode(std::string(1, b))) keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<Key>{{0xE0, 0x8D, ctrl}}));

    struct Case {
        std::string bytes;
        std::vector<Key> keys;
    };
    // The Esc key alone sends the same byte that starts a sequence, so only elapsed time can tell
    // them apart. Until then nothing comes out; the timeout releases the held bytes one key each,
    // so the last case gives four.
    const Case waiting[] = {
        {"\x1b", {{0x1B, 0, 0}}},
        {"\x1bO", {{0x1B, 0, 0}, {'O', 0, 0}}},
        {"\x1b[1;", {{0x1B, 0, 0}, {'[', 0, 0}, {'1', 0, 0}, {';', 0, 0}}},
    };
    for (const Case& c : waiting) {
        key_decoder_reset();
        EXPECT_TRUE(decode(c.bytes).empty());
        EXPECT_TRUE(key_decoder_pending());
        std::deque<KeyRecord> out;
        key_decoder_timeout(out);
        EXPECT_EQ(to_keys(out), c.keys);
        EXPECT_FALSE(key_decoder_pending());
    }
}

TEST_F(KeyDecoder, Utf8BecomesShiftJis) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Key> keys;
        int beeps;
    };
    // A double-byte character arrives as two records with scan 0, lead byte first: E3 81 82 gives
    // 82, then A0. The zero scan also tells lead byte E0 from the E0 of an extended key. A valid
    // character with no Shift-JIS form rings the bell, while malformed bytes go silently and the
    // byte that interrupts them is decoded afresh. The literal is split before "b" because b would
    // extend the hex escape.
    const Case cases[] = {
        {"hiragana a", "\xe3\x81\x82", {{0x82, 0, 0}, {0xA0, 0, 0}}, 0},
        {"kanji", "\xe6\xbc\xa2\xe5\xad\x97", {{0x8A, 0, 0}, {0xBF, 0, 0}, {0x8E, 0, 0}, {0x9A, 0, 0}}, 0},
        {"half-width katakana is one keystroke", "\xef\xbd\xb1\xef\xbe\x9f", {{0xB1, 0, 0}, {0xDF, 0, 0}}, 0},
        {"lead byte E0 is a character, scan 0", "\xe6\xbc\xbe", {{0xE0, 0, 0}, {0x40, 0, 0}}, 0},
        {"no Shift-JIS form: dropped with a bell", "a\xf0\x9f\x98\x80" "b", {{'a', 0, 0}, {'b', 0, 0}}, 1},
        {"C1 control: no form", "\xc2\x85", {}, 1},
        {"lone continuation byte", "\x80x", {{'x', 0, 0}}, 0},
        {"overlong form", "\xc0\xaf\xe0\x80\xaf", {}, 0},
        {"surrogate", "\xed\xa0\x80", {}, 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", {}, 0},
        {"broken by a plain byte", "\xe3\x81z", {{'z', 0, 0}}, 0},
        {"broken by ESC sequence", "\xe3\x1bOA", {{0xE0, 0x48, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected bell count is for one case alone, so the console is set up again each time.
        console_use_memory(25, 80);
        key_decoder_reset();
        EXPECT_EQ(decode(c.bytes), c.keys);
        EXPECT_EQ(memconsole::beeps(), c.beeps);
    }
}

// Input methods on Linux type some symbols in the form the JIS tables use,
// code page 932 has their full-width twins: both forms give the one pair.
// The yen sign and the overline have only a one-byte form, which is another
// character (backslash, tilde) and is not typed for them.
TEST_F(KeyDecoder, SymbolsInBothForms) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Key> keys;
        int beeps;
    };
    // The plain "a" after the yen sign and the overline shows that only the symbol is lost and
    // decoding carries on.
    const Case cases[] = {
        {"U+301C wave dash", "\xe3\x80\x9c", {{0x81, 0, 0}, {0x60, 0, 0}}, 0},
        {"U+FF5E fullwidth tilde", "\xef\xbd\x9e", {{0x81, 0, 0}, {0x60, 0, 0}}, 0},
        {"U+2212 minus sign", "\xe2\x88\x92", {{0x81, 0, 0}, {0x7C, 0, 0}}, 0},
        {"U+FF0D fullwidth hyphen-minus", "\xef\xbc\x8d", {{0x81, 0, 0}, {0x7C, 0, 0}}, 0},
        {"U+2016 double vertical line", "\xe2\x80\x96", {{0x81, 0, 0}, {0x61, 0, 0}}, 0},
        {"U+2225 parallel to", "\xe2\x88\xa5", {{0x81, 0, 0}, {0x61, 0, 0}}, 0},
        {"U+00AC not sign", "\xc2\xac", {{0x81, 0, 0}, {0xCA, 0, 0}}, 0},
        {"U+FFE2 fullwidth not sign", "\xef\xbf\xa2", {{0x81, 0, 0}, {0xCA, 0, 0}}, 0},
        {"U+00A2 cent sign", "\xc2\xa2", {{0x81, 0, 0}, {0x91, 0, 0}}, 0},
        {"U+00A3 pound sign", "\xc2\xa3", {{0x81, 0, 0}, {0x92, 0, 0}}, 0},
        {"U+2014 em dash", "\xe2\x80\x94", {{0x81, 0, 0}, {0x5C, 0, 0}}, 0},
        {"U+2015 horizontal bar", "\xe2\x80\x95", {{0x81, 0, 0}, {0x5C, 0, 0}}, 0},
        {"U+00A5 yen sign: dropped with a bell", "\xc2\xa5" "a", {{'a', 0, 0}}, 1},
        {"U+203E overline: dropped with a bell", "\xe2\x80\xbe" "a", {{'a', 0, 0}}, 1},
        {"private use: user-defined area, dropped", "\xee\x80\x80", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_use_memory(25, 80);
        key_decoder_reset();
        EXPECT_EQ(decode(c.bytes), c.keys);
        EXPECT_EQ(memconsole::beeps(), c.beeps);
    }
}

// The second forms go through one shared converter; threads asking at once
// all get the pair.
TEST(ShiftJis, SecondFormsFromSeveralThreads) {
    constexpr int threads = 4;
    std::vector<std::thread> pool;
    std::atomic<int> wrong{0};
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop changes it; the counter is shared by
        // reference and outlives the threads, which are joined below.
        pool.emplace_back([&wrong, t] {
            const uint32_t points[] = {0x301C, 0x2212, 0x2016, 0x00AC};
            // The converter packs a pair into one number, lead byte high: 0x8160 is typed as 81,
            // then 60.
            const int codes[] = {0x8160, 0x817C, 0x8161, 0x81CA};
            for (int i = 0; i < 500; ++i) {
                // Offsetting by the thread index makes the threads ask for different characters at
                // the same step: at step 0, thread 0 takes 0x301C and thread 3 takes 0x00AC.
                const int k = (i + t) % 4;
                if (sjis::from_unicode(points[k]) != codes[k]) ++wrong;
            }
        });
    }
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // No form is reported as -1, also for a surrogate and for a value above U+10FFFF.
    EXPECT_EQ(sjis::from_unicode(0x00A5), -1);
    EXPECT_EQ(sjis::from_unicode(0x203E), -1);
    EXPECT_EQ(sjis::from_unicode(0xD800), -1);
    EXPECT_EQ(sjis::from_unicode(0x110000), -1);
}

TEST_F(KeyDecoder, Utf8SplitAcrossReads) {
    std::vector<Key> keys;
    for (const char* part : {"\xe6", "\xbc", "\xa2"}) {
        for (const Key& k : decode(part)) keys.push_back(k);
        // A partial character does not hold up the keyboard.
        EXPECT_FALSE(key_decoder_pending());
    }
    EXPECT_EQ(keys, (std::vector<Key>{{0x8A, 0, 0}, {0xBF, 0, 0}}));
}

// However the terminal's bytes are split into reads, the keys are the same,
// and no byte above 0x7F comes out except as part of a Shift-JIS character
// or an extended key.
TEST_F(KeyDecoder, RandomInputSplitAnywhere) {
    std::mt19937 random(4711);
    // The explicit length 21 keeps the NUL at the end of the first literal.
    const std::string alphabet = std::string("\x1b[O;12345~ABCDHPZa\x7f\x08\x00", 21) + "\xe3\x81\x82\xef\xbd\xb1\xc2\x80\xff";
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
        key_decoder_reset();
        const std::vector<Key> whole = decode(bytes);
        // The whole input may end inside a sequence, and that remainder must not run into the
        // pieces.
        key_decoder_reset();
        std::vector<Key> pieces;
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = 1 + random() % 5;
            for (const Key& k : decode(bytes.substr(at, n))) pieces.push_back(k);
            // The step may pass the end: substr shortens the last piece, and the loop then stops.
            at += n;
        }
        ASSERT_EQ(pieces, whole) << round;
        for (size_t i = 0; i < whole.size(); ++i) {
            const Key& k = whole[i];
            if (k.ch < 0x80 || k.scan != 0) continue;
            const bool kana = k.ch >= 0xA1 && k.ch <= 0xDF;
            const bool lead = (k.ch >= 0x81 && k.ch <= 0x9F) || (k.ch >= 0xE0 && k.ch <= 0xEF);
            ASSERT_TRUE(kana || (lead && i + 1 < whole.size())) << round << " " << k;
            // A trail byte may itself be above 0x7F: in 82 A0 the A0 is neither kana nor lead and
            // would fail the check if looked at alone.
            if (lead) ++i;  // its trail byte
        }
    }
}

}  // namespace
