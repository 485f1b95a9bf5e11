// dorvik.scr from a screen with extended cells: each character in its
// Shift-JIS form where it has one, else the substitute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace fs = std::filesystem;

namespace {

class ScreenSaveExt : public ::testing::Test {
protected:
    void SetUp() override {
        screen_state_reset();
        console_use_memory(4, 20);
        console_use_ext(true);
        static char empty[] = "";
        display_setup(DisplayOptions{}, empty);
        char pattern[] = "/tmp/dsuXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
        screen_state_reset();
        console_use_ext(false);
    }
    static std::string saved() {
        std::ifstream in("dorvik.scr", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    fs::path old_;
};

TEST_F(ScreenSaveExt, CodePointsAsShiftJisOrTheSubstitute) {
    struct Put {
        uint32_t cp;  // 0: the byte below through the 16-bit path
        int width;
        uint8_t byte;
    };
    const Put row1[] = {
        {0, 1, 'a'},        // a plain cell
        {0x3B1, 1, 0},      // Greek alpha: a Shift-JIS pair
        {0x65E5, 2, 0},     // a kanji over two cells: one pair
        {0xFF71, 1, 0},     // half-width katakana: one byte
        {'e', 1, 0},
        {0x301, 0, 0},      // its combining mark: no Shift-JIS, left out
        {0xE9, 1, 0},       // e acute has no Shift-JIS: '?'
        {0x1F600, 2, 0},    // an emoji over two cells: the geta mark
        {'z', 1, 0},
    };
    screen.cursor_row = 1;
    screen.cursor_col = 0;
    for (const Put& p : row1) {
        if (p.cp == 0)
            screen_put_char(p.byte);
        else
            screen_put_code_point(p.cp, p.width);
    }
    screen_flush();
    save_screen_to_file(0);
    EXPECT_EQ(saved(), std::string("\r\n"
                                   "a\x83\xBF\x93\xFA\xB1" "e?\x81\xACz\r\n"
                                   "\r\n"
                                   "\r\n"));
    // The screen comes back with its code points.
    EXPECT_EQ(ext::code_of(memconsole::ext_cell(1, 1)), 0x3B1u);
}

}  // namespace
