#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/locale_text.h"

namespace {

// The code is read from the environment once, on first use: these cases are
// written for a UTF-8 locale.
const bool utf8_locale = [] {
    setenv("LC_ALL", "C.UTF-8", 1);
    return true;
}();

std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(LocaleText, CodesetOfAUtf8Locale) {
    ASSERT_TRUE(utf8_locale);
    EXPECT_STREQ(locale_text::codeset(), "UTF-8");
}

// Typed text (Shift-JIS) for a path or a command line.
TEST(LocaleText, FromShiftJis) {
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII unchanged", "ls -l > out.txt", "ls -l > out.txt"},
        {"kanji", "\x93\xfa\x96\x7b\x8c\xea.txt", "日本語.txt"},
        {"trail bytes in the ASCII range", "echo \x83\x41\x95\x5c", "echo ア表"},
        {"half-width katakana", "\xb1\xdf", "ｱﾟ"},
        {"backslash and tilde stay ASCII", "a\\b~c", "a\\b~c"},
        {"full-width tilde", "\x81\x60", "～"},
        {"a byte with no character is kept", "a\x80" "b", "a\x80" "b"},
        {"a lead byte without its trail is kept", "a\x82", "a\x82"},
        {"a lead byte before a space is kept", "\x82 x", "\x82 x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(locale_text::from_sjis(c.in)), hex(c.out));
    }
}

// Text from the system (names, paths) for the console cells: every byte that
// does not convert, and every control byte, is one "?".
TEST(LocaleText, ToShiftJis) {
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII unchanged", "/home/user/a b.txt", "/home/user/a b.txt"},
        {"kanji", "日本語.txt", "\x93\xfa\x96\x7b\x8c\xea.txt"},
        {"trail bytes in the ASCII range", "ア表", "\x83\x41\x95\x5c"},
        {"half-width katakana", "ｱ", "\xb1"},
        {"no Shift-JIS form: one ? per byte", "caf\xc3\xa9", "caf??"},
        {"not UTF-8 at all", "\xff\xfe.bin", "??.bin"},
        {"cut at the end", "a\xe6\x97", "a??"},
        {"control bytes", "a\x1b[2J\tb\x7f", "a?[2J?b?"},
        {"C1 control", "a\xc2\x85" "b", "a??b"},
        {"wave dash as the input methods' tilde", "〜", "\x81\x60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(locale_text::to_sjis(c.in)), hex(c.out));
    }
}

// A long text goes through the converter in pieces; nothing is lost between
// them, a double-byte character included.
TEST(LocaleText, LongTextWhole) {
    std::string utf8, sjis;
    for (int i = 0; i < 300; ++i) {
        utf8 += "日a";
        sjis += "\x93\xfa" "a";
    }
    EXPECT_EQ(locale_text::to_sjis(utf8), sjis);
    EXPECT_EQ(locale_text::from_sjis(sjis), utf8);
}

TEST(LocaleText, IsLocaleTextAndNamesFromPeers) {
    struct Name {
        const char* name;
        std::string in;
        bool locale;
        std::string stored;
    };
    const Name cases[] = {
        {"ASCII", "report.bin", true, "report.bin"},
        {"empty", "", true, ""},
        {"UTF-8 kept", "日本語.txt", true, "日本語.txt"},
        {"Shift-JIS read as such", "\x93\xfa\x96\x7b.txt", false, "日本.txt"},
        {"Shift-JIS half-width katakana", "\xb1\xb2", false, "ｱｲ"},
        {"cut UTF-8 is no locale text; its bytes are a Shift-JIS pair", "a\xe6\x97", false, "a譌"},
        {"neither: the bytes are kept", "\x80\xff", false, "\x80\xff"},
    };
    for (const Name& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(locale_text::is_locale_text(c.in), c.locale);
        EXPECT_EQ(hex(locale_text::name_from_peer(c.in)), hex(c.stored));
    }
}

}  // namespace
