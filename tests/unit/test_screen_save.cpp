/*
 * Fills an in-memory console, saves it with save_screen_to_file and compares the lines of
 * dorvik.scr with the rows that were put there. The save uses a relative name, so the fixture
 * moves each test into its own temporary directory and back afterwards. The console and the global
 * screen state are shared, so a 25 by 80 screen is set up before each test. Argument 0 replaces
 * the file; 1 appends to it, or creates it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

class ScreenSave : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen(25, 80);
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/dsXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    static void put(int row, const std::string& text) {
        vio_wrt_char_str_att(text.data(), text.size(), row, 0, 0x07);
    }

    static std::string saved() {
        std::ifstream in("dorvik.scr", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Cuts the file at each CR LF: "a\r\n\r\n" gives "a" and "" and leaves start at 5, the file's
    // size. A remainder without CR LF is reported as a failure, not returned.
    static std::vector<std::string> saved_lines() {
        std::vector<std::string> lines;
        const std::string all = saved();
        size_t start = 0;
        for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(all.substr(start, end - start));
        EXPECT_EQ(start, all.size()) << "text after the last CR LF";
        return lines;
    }

    static std::string all_rows() {
        std::string s;
        for (int r = 0; r < screen.rows; ++r) s += memconsole::row_text(r) + "\n";
        return s;
    }

    fs::path dir_;
    fs::path old_;
};

TEST_F(ScreenSave, RowsAsText) {
    struct Case {
        std::string cells;
        std::string line;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"", ""},
        {"  indented \t\v\f\r ", "  indented"},
        {"kana \xb1\xb2", "kana \xb1\xb2"},
        {"wide \x82\xa0", "wide \x82\xa0"},
        {"trailing high \xa0", "trailing high \xa0"},
        {std::string(79, ' ') + "x", std::string(79, ' ') + "x"},
        {std::string(80, 'f'), std::string(80, 'f')},
    };
    const int n = sizeof cases / sizeof cases[0];
    // Case i goes on row i + 1, so row 0 stays blank and a shift by one line would show.
    for (int i = 0; i < n; ++i) put(i + 1, cases[i].cells);
    const std::string before = all_rows();
    save_screen_to_file(0);
    const std::vector<std::string> lines = saved_lines();
    ASSERT_EQ(lines.size(), 25u);
    for (int i = 0; i < n; ++i) EXPECT_EQ(lines[static_cast<size_t>(i) + 1], cases[i].line) << i;
    EXPECT_EQ(lines[24], "");
    EXPECT_EQ(all_rows(), before);
    EXPECT_EQ(memconsole::keys_left(), 0u);
}

TEST_F(ScreenSave, AppendAndReplace) {
    put(3, "first");
    save_screen_to_file(1);  // creates the file
    put(3, "second");
    save_screen_to_file(1);
    std::vector<std::string> lines = saved_lines();
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[3], "first");
    EXPECT_EQ(lines[28], "second");
    put(3, "third!");
    save_screen_to_file(0);
    lines = saved_lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[3], "third!");
}

TEST_F(ScreenSave, WideRowSavedWhole) {
    use_memory_screen(25, 300);
    put(2, std::string(299, 'w') + "e");
    save_screen_to_file(0);
    const std::vector<std::string> lines = saved_lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[2], std::string(299, 'w') + "e");
}

TEST_F(ScreenSave, CannotOpen) {
    fs::create_directory("dorvik.scr");
    memconsole::push_text("kz");
    // A screen state believing it is 40 columns wide restores only the top of
    // the console, so the message line keeps the message.
    screen.cols = 40;
    save_screen_to_file(1);
    std::string row = memconsole::row_text(24).substr(0, 40);
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, "Cannot open save file");
    // Two keys were queued and one is left: the failure path takes exactly one.
    EXPECT_EQ(memconsole::keys_left(), 1u);
    EXPECT_TRUE(fs::is_directory("dorvik.scr"));
}

}  // namespace
