/*
 * Runs the directory listing, the change of directory and the name list on real files in a
 * temporary directory, and checks what reaches the console. Keys are queued before a command
 * starts, since it reads them while it runs; afterwards the tests look at the printed text or the
 * message on the bottom row, and at how many keys are left. The process's current directory, the
 * name list and the screen are shared state, so the fixture sets them up before a test and the
 * loops reset the screen and directory for each case. File names are UTF-8 on disk but Shift-JIS
 * in keys and on the screen, and several tests check the conversion both ways.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/directory.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

class Directory : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen(25, 80);
        name_list_clear();
        // mkdtemp replaces the X's in place, so this has to be a writable array. The path is 13
        // characters long, short enough for the messages compared in full to fit into the 40
        // columns that message_left_by reads.
        char pattern[] = "/tmp/dlXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        name_list_clear();
        // Tests may end inside the temporary directory, so the process leaves it before it is
        // removed.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // The name is taken from dir_, not from the current directory, so a test working in a
    // subdirectory has to put that in the name, as in "80/f0".
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    // A listed name is padded to 15 bytes, one byte to a cell; a longer one is neither cut nor
    // padded.
    static std::string field(const std::string& text) {
        std::string f = text;
        if (f.size() < 15) f.resize(15, ' ');
        return f;
    }

    // A screen state that believes it is 40 columns wide saves and restores
    // only the first 1000 cells (the top of the 80-column console), so the
    // bottom row still shows the message the command left there.
    static std::string message_left_by(void (*command)()) {
        screen.cols = 40;
        command();
        std::string row = memconsole::row_text(24).substr(0, 40);
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is an empty
        // string.
        row.erase(row.find_last_not_of(' ') + 1);
        return row;
    }

    fs::path dir_;
    fs::path old_;
};

TEST_F(Directory, ListingFiveNamesALineSortedWithoutCase) {
    // Thirteen files, but .hidden is not listed. Plain byte order would put "Abd" and "D2" before
    // "abc".
    for (const char* name : {"k", "j", "b", "Abd", "abc", "i", "h", "g", "f", "e", "D2", "c1", ".hidden"}) touch(name);
    memconsole::push_text("xy");
    list_directory();
    std::string expected = "\r\n";
    const char* sorted[] = {"abc", "Abd", "b", "c1", "D2", "e", "f", "g", "h", "i", "j", "k"};
    for (int i = 0; i < 12; ++i) {
        // Five fields of 15 fill 75 of the 80 columns, so the 12 names take lines of 5, 5 and 2.
        if (i == 5 || i == 10) expected += "\r\n";
        expected += field(sorted[i]);
    }
    expected += "\r\n";
    EXPECT_EQ(memconsole::console_output(), expected);
    // The listing takes one key, the x, and leaves the y; it also leaves the name list empty.
    EXPECT_EQ(memconsole::keys_left(), 1u);
    EXPECT_EQ(name_list_count, 0);
}

TEST_F(Directory, ListingFieldsDirectoriesAndLongNames) {
    struct Case {
        int cols;
        int files;
        std::vector<int> per_line;
    };
    // Fields must leave the last column free: five take 5 * 15 = 75 columns, which fits a width of
    // 76 but not 75, where only four go on a line. At 132 eight fit, using 120.
    const Case cases[] = {{80, 6, {5, 1}}, {132, 9, {8, 1}}, {76, 6, {5, 1}}, {75, 5, {4, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cols);
        use_memory_screen(25, c.cols);
        // A directory of its own for each width keeps the files of earlier cases out of the
        // listing.
        const fs::path here = dir_ / std::to_string(c.cols);
        fs::create_directory(here);
        fs::current_path(here);
        for (int i = 0; i < c.files; ++i) touch(std::to_string(c.cols) + "/f" + std::to_string(i));
        list_directory();
        std::string expected = "\r\n";
        int n = 0;
        for (int count : c.per_line) {
            for (int i = 0; i < count; ++i) expected += field("f" + std::to_string(n++));
            expected += "\r\n";
        }
        EXPECT_EQ(memconsole::console_output(), expected);
    }

    use_memory_screen(25, 80);
    const fs::path here = dir_ / "mixed";
    fs::create_directory(here);
    fs::current_path(here);
    fs::create_directory(here / "src");
    touch("mixed/twenty_characters_xx");
    touch("mixed/z");
    // The ESC in this name must come out as "?", or the terminal would take the rest as a command
    // to clear the screen.
    touch(std::string("mixed/a\x1b[2Jb"));
    fs::create_symlink(here / "missing", here / "dangling");  // no information: left out
    list_directory();
    // A directory gets a slash and is sorted among the files. The 20-character name has no blank
    // after it, so "z" follows at once.
    EXPECT_EQ(memconsole::console_output(),
              "\r\n" + field("a?[2Jb") + field("src/") + "twenty_characters_xx" + field("z") + "\r\n");
}

// Names in the locale's code (UTF-8) are listed in Shift-JIS, the code of the
// cells; a name that does not convert shows "?" for each such byte and is
// still looked up (and so listed) by its own bytes.
TEST_F(Directory, ListingShowsSystemNamesInShiftJis) {
    touch("日本語.txt");
    fs::create_directory(dir_ / "漢字");
    // The bytes FF and FE cannot occur in UTF-8, so each of them is shown as "?".
    touch("\xff\xfe.bin");
    touch("ｱｲ");
    list_directory();
    // Padding counts Shift-JIS bytes: the first name has 6 + 4 = 10 and gets 5 blanks. The order
    // follows the names on disk (E6 97, E6 BC, EF, FF); sorted by the text shown, 8A would come
    // before 93.
    EXPECT_EQ(memconsole::console_output(), "\r\n" + field("\x93\xfa\x96\x7b\x8c\xea.txt") +
                                                field("\x8a\xbf\x8e\x9a/") + field("\xb1\xb2") +
                                                field("??.bin") + "\r\n");
}

// A name running into the last column never has a double-byte character cut
// by the line end: it starts on the next line.
TEST_F(Directory, ListingNeverSplitsACharacterAtTheEdge) {
    use_memory_screen(25, 20);
    touch(std::string(19, 'a') + "日x");
    list_directory();
    // The 19 letters leave one free column and the kanji needs two, so a blank fills that column
    // and the character starts the next line.
    EXPECT_EQ(memconsole::console_output(), "\r\n" + std::string(19, 'a') + " \x93\xfa" "x\r\n");
}

TEST_F(Directory, HeaderInShiftJis) {
    fs::create_directory(dir_ / "日本");
    fs::current_path(dir_ / "日本");
    memconsole::push_text("k");
    EXPECT_EQ(message_left_by(list_directory), "Contents of " + dir_.string() + "/\x93\xfa\x96\x7b empty!!");
}

TEST_F(Directory, EmptyDirectory) {
    touch(".only_hidden");
    // The message waits for a key, so this one is used up; a directory with only hidden files
    // counts as empty and prints no listing.
    memconsole::push_text("k");
    const std::string message = message_left_by(list_directory);
    EXPECT_EQ(message, "Contents of " + dir_.string() + " empty!!");
    EXPECT_EQ(memconsole::console_output(), "");
    EXPECT_EQ(memconsole::keys_left(), 0u);
}

TEST_F(Directory, NameListMatchesAndLimit) {
    for (const char* name : {"a.txt", "b.txt", "c.log", ".d.txt"}) touch(name);
    // Matches are added to the list and the number added is returned. The pattern does not pick up
    // .d.txt.
    EXPECT_EQ(name_list_add_matches("*.txt"), 2);
    EXPECT_EQ(name_list_add_matches("*.log"), 1);
    EXPECT_EQ(name_list_count, 3);
    EXPECT_EQ(name_list_add_matches("*.none"), 0);
    const std::string with_dir = (dir_ / "c.*").string();
    EXPECT_EQ(name_list_add_matches(with_dir.c_str()), 1);
    // A pattern with a directory stores its matches with that directory in front.
    EXPECT_EQ(std::string(name_list[3]), (dir_ / "c.log").string());
    name_list_clear();
    EXPECT_EQ(name_list_count, 0);
    for (char* slot : name_list) EXPECT_EQ(slot, nullptr);

    for (int i = 0; i < name_list_slots + 6; ++i) touch("n" + std::to_string(i));
    // "*.*" also matches names without a dot, such as n0. More files match than there are slots,
    // so the list fills up and the next call adds nothing.
    EXPECT_EQ(name_list_add_matches("*.*"), name_list_slots);
    EXPECT_EQ(name_list_add_matches("*"), 0);
    EXPECT_EQ(name_list_count, name_list_slots);
}

TEST_F(Directory, QueryCurrentDirectory) {
    char buffer[dir_text_size];
    ASSERT_EQ(query_current_directory(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), dir_.string());  // case kept
    // Filled beforehand, so that the empty result proves the call wrote to it: a path that does
    // not fit gives 0 and an empty string, not a cut one.
    char small[4] = "xyz";
    EXPECT_EQ(query_current_directory(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(Directory, ChangeDirectory) {
    fs::create_directory(dir_ / "Sub");
    touch("plain");
    const std::string here = dir_.string();
    std::string upper = here;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string typed;
        fs::path ends_in;
        std::string message;   // start of what the message line shows at the end
        size_t keys_left;      // of the extra key pushed after the typing
    };
    // The field starts with the current directory: \x15 empties it, while other text is added to
    // its end, so "/Sub" gives the full path. Escape abandons the change. Only a failure message
    // waits for a key and takes the extra "k", hence 0 keys left in those cases.
    const Case cases[] = {
        {"relative name", "\x15Sub\r", dir_ / "Sub", "Directory to Sub", 1},
        {"offered text edited", "/Sub\r", dir_ / "Sub", "Directory to " + here + "/Sub", 1},
        {"the same text changes nothing", "\r", dir_, "Directory to " + here, 1},
        {"abandoned", "\x15/tmp\x1b", dir_, "Directory to /tmp", 1},
        {"emptied field changes nothing", "\x15\r", dir_, "Directory to", 1},
        {"missing directory", "\x15nope\r", dir_, "failed 2 <nope>", 0},
        {"a drive letter is a path here", "\x15x:\r", dir_, "failed 2 <x:>", 0},
        {"another case is another name", "\x15" + upper + "\r", dir_, "failed 2 <", 0},
        {"a file is no directory", "\x15plain\r", dir_, "failed 20 <plain>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        fs::current_path(dir_);
        memconsole::push_text(c.typed + "k");
        const std::string message = message_left_by(change_directory);
        EXPECT_EQ(fs::current_path(), c.ends_in);
        // Only the start is compared, since the row is cut at 40 columns and may go on after the
        // expected text.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(memconsole::keys_left(), c.keys_left);
    }
}

// The field offers the current directory in Shift-JIS and what is typed
// there (Shift-JIS, as every key) names a path in the locale's code.
TEST_F(Directory, ChangeDirectoryJapanese) {
    fs::create_directories(dir_ / "日本" / "語");
    // The name FF does not convert and is offered as "?", yet adding "/x" must still reach the
    // directory by its real bytes.
    fs::create_directories(dir_ / "\xff" / "x");
    const std::string here = dir_.string();
    struct Case {
        const char* name;
        fs::path starts_in;
        std::string typed;
        fs::path ends_in;
        std::string message;
        size_t keys_left;
    };
    // Typed text and messages are Shift-JIS, the paths UTF-8. A backspace removes a whole
    // character: two of them take away the 4 bytes of the offered kanji and leave the path ending
    // in "/", which is dir_ again.
    const Case cases[] = {
        {"typed name converted", dir_, "\x15\x93\xfa\x96\x7b\r", dir_ / "日本", "Directory to \x93\xfa\x96\x7b", 1},
        {"offered in Shift-JIS, the same text changes nothing", dir_ / "日本", "\r", dir_ / "日本",
         "Directory to " + here + "/\x93\xfa\x96\x7b", 1},
        {"offered text edited", dir_ / "日本", "/\x8c\xea\r", dir_ / "日本" / "語",
         "Directory to " + here + "/\x93\xfa\x96\x7b/\x8c\xea", 1},
        {"backspace over the offered kanji", dir_ / "日本", "\b\b\r", dir_, "Directory to " + here + "/", 1},
        {"a name shown as ? still works when kept", dir_ / "\xff", "/x\r", dir_ / "\xff" / "x",
         "Directory to " + here + "/?/x", 1},
        {"missing Japanese name", dir_, "\x15\x96\xb3\x82\xa2\r", dir_, "failed 2 <\x96\xb3\x82\xa2>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        // Decides which text the field offers, and undoes the move made by the case before.
        fs::current_path(c.starts_in);
        memconsole::push_text(c.typed + "k");
        const std::string message = message_left_by(change_directory);
        EXPECT_EQ(fs::current_path(), c.ends_in);
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(memconsole::keys_left(), c.keys_left);
    }
}

}  // namespace
