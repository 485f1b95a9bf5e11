/*
 * Runs the typed command line and the interactive shell as real child processes, with keys and
 * screen held in memory. Each test works in a temporary directory and judges a run by the files
 * the child wrote there. Most also check that the rows read as they did before, and count the keys
 * left over: a spare key queued behind the input is used up only if the command waited for one.
 * Working directory and environment belong to the whole process, so they are saved first and put
 * back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen(25, 80);
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array.
        char pattern[] = "/tmp/dcXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_ = fs::current_path();
        // From here on relative names such as "out" land in the temporary directory, for the test
        // and for the shell it starts.
        fs::current_path(dir_);
        keep_env("SHELL", shell_);
        keep_env("COMSPEC", comspec_);
    }
    void TearDown() override {
        put_env("SHELL", shell_);
        put_env("COMSPEC", comspec_);
        // The process leaves the directory before it is removed.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // A leading '=' tells an empty variable from an unset one: unset is stored as "", empty as
    // "=", and /bin/sh as "=/bin/sh". put_env skips that first character.
    static void keep_env(const char* name, std::string& store) {
        const char* v = std::getenv(name);
        store = v != nullptr ? std::string(1, '=') + v : "";
    }
    static void put_env(const char* name, const std::string& store) {
        if (store.empty()) {
            unsetenv(name);
        } else {
            setenv(name, store.c_str() + 1, 1);
        }
    }

    // A file that does not exist reads as an empty string, which is how a program that never ran
    // shows up.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::string all_rows() {
        std::string s;
        for (int r = 0; r < screen.rows; ++r) s += memconsole::row_text(r) + "\n";
        return s;
    }

    // A program that notes how it was called.
    fs::path script(const std::string& name) {
        const fs::path path = dir_ / name;
        // The path of "called" is absolute, so the note is found wherever the script is run. The
        // temporary stream closes at the end of this statement, before anything tries to execute
        // the file.
        std::ofstream(path) << "#!/bin/sh\necho \"$0 $#\" > " << (dir_ / "called").string() << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    fs::path dir_;
    fs::path old_;
    std::string shell_;
    std::string comspec_;
};

// The command line is kept for the whole run, so the steps run in order.
TEST_F(Commands, ExecuteCommandKeepsTheLastLine) {
    const std::string before = all_rows();
    struct Step {
        const char* name;
        std::string typed;     // followed by one extra key
        bool runs;
        // The extra 'k' is taken by the wait after a run, leaving 0. An abandoned or empty line
        // returns without waiting and leaves it, 1.
        size_t keys_left;      // 0 when the command waited for a key
    };
    const Step steps[] = {
        {"a new line runs and waits for a key", "echo one >> out\r", true, 0},
        {"the last line is offered again", "\r", true, 0},
        {"edited and abandoned: not run", "\b\b\bgone\x1b", false, 1},
        {"the abandoned text is offered next", "\x17\x17" "out\r", true, 0},
        {"an empty line does nothing", "\x15\r", false, 1},
    };
    // The command appends, so the file must hold one "one" for each run so far: still two after
    // the abandoned third step, three after the fourth.
    int runs = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        memconsole::push_text(s.typed + "k");
        execute_command();
        if (s.runs) ++runs;
        std::string expected;
        for (int i = 0; i < runs; ++i) expected += "one\n";
        EXPECT_EQ(read("out"), expected);
        EXPECT_EQ(memconsole::keys_left(), s.keys_left);
        EXPECT_EQ(all_rows(), before);
        // A key left by a step that did not run must not reach the next one, where it would be
        // typed into the line.
        use_memory_screen(25, 80);
    }
    EXPECT_FALSE(fs::exists("gone"));
}

// The command line is typed in Shift-JIS (the cells' code); the shell gets it
// in the locale's code, so names and text in it mean what the user typed.
TEST_F(Commands, ExecuteCommandInTheLocaleCode) {
    struct Case {
        const char* name;
        std::string typed;
        fs::path file;
        std::string content;
    };
    // In the second case the trail bytes are 0x41, 'A', and 0x5C, a backslash, which a shell would
    // treat as an escape if the bytes reached it unconverted.
    const Case cases[] = {
        {"text written by the command", "echo \x93\xfa\x96\x7b\x8c\xea > out\r", "out", "日本語\n"},
        {"trail bytes that look like ASCII", "echo \x83\x41\x95\x5c > out2\r", "out2", "ア表\n"},
        {"a file name", "echo x > \x93\xfa.txt\r", "日.txt", "x\n"},
        {"half-width katakana is not typed here", "echo a\xb1 > out3\r", "out3", "a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        // \x15 empties the line first, since the command of the case before is offered again.
        memconsole::push_text("\x15" + c.typed + "k");
        execute_command();
        EXPECT_EQ(read(dir_ / c.file), c.content);
        EXPECT_EQ(memconsole::keys_left(), 0u);
    }
}

TEST_F(Commands, ShellByName) {
    const fs::path shell = script("myshell");
    const fs::path comspec = script("mycomspec");
    struct Case {
        const char* name;
        const char* shell;
        const char* comspec;
        std::string called;
    };
    // Each script writes its own path and its argument count, so the text shows which one was
    // started and that it got no arguments.
    const Case cases[] = {
        {"SHELL first", shell.c_str(), comspec.c_str(), shell.string() + " 0\n"},
        {"COMSPEC without SHELL", nullptr, comspec.c_str(), comspec.string() + " 0\n"},
        {"empty SHELL counts as unset", "", comspec.c_str(), comspec.string() + " 0\n"},
        {"a shell that cannot start", "/nonexistent/shell", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_memory_screen(25, 80);
        // Without this the note of the case before could pass for this one's, above all where no
        // shell starts.
        fs::remove(dir_ / "called");
        // A null pointer becomes "", which unsets the variable, while an empty string becomes "=",
        // which sets it to nothing.
        put_env("SHELL", c.shell != nullptr ? std::string("=") + c.shell : "");
        put_env("COMSPEC", c.comspec != nullptr ? std::string("=") + c.comspec : "");
        const std::string before = all_rows();
        memconsole::push_text("k");
        run_shell();
        EXPECT_EQ(read(dir_ / "called"), c.called);
        EXPECT_EQ(memconsole::keys_left(), 1u);  // back at once, no key wait
        EXPECT_EQ(all_rows(), before);
    }
}

TEST_F(Commands, ShellFoundAlongPath) {
    script("pathshell");
    const char* old_path = std::getenv("PATH");
    // Copied, because the pointer from getenv may not survive the setenv below.
    const std::string kept = old_path != nullptr ? old_path : "";
    setenv("PATH", (dir_.string() + ":" + kept).c_str(), 1);
    setenv("SHELL", "pathshell", 1);
    fs::current_path("/");  // found by the search, not beside us
    run_shell();
    // The fixture does not look after PATH, so it is put back here. SHELL and the working
    // directory are left to TearDown.
    setenv("PATH", kept.c_str(), 1);
    EXPECT_EQ(read(dir_ / "called"), (dir_ / "pathshell").string() + " 0\n");
}

}  // namespace
