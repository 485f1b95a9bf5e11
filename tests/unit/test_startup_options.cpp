/*
 * Checks how command-line arguments become start-up choices: which link, which emulation and
 * whether dorvik.log is opened. The selection tests wrap their arguments in Argv, pass them
 * through options_read and compare the chosen object or its name. The log tests share the global
 * log_file and the process's current directory, so their fixture moves into a fresh directory,
 * clears the pointer and goes back afterwards. Full start-up runs in a child process, judged by
 * its exit status, its error output and the file it leaves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/startup.h"
#include "emulation/emulation.h"
#include "platform/option_compare.h"
#include "link/link.h"
#include "tests/unit/support.h"

namespace {


// Links are compared by address, so a row names the exact object expected, and serial is the
// result when neither option appears. A bare -net still selects the network; the missing host name
// only becomes an error in the start-up test below.
TEST(SelectLink, LastOfPortAndNetWinsAndCaseIsIgnored) {
    struct Case {
        std::vector<std::string> args;
        const LinkOps* expected;
    } cases[] = {
        {{}, &serial_link},
        {{"-port", "COM2", "-net", "somehost"}, &network_link},
        {{"-net", "somehost", "-port", "COM2"}, &serial_link},
        {{"-NET", "h"}, &network_link},
        {{"-Port"}, &serial_link},
        {{"-net"}, &network_link},
        {{"-netx", "h"}, &serial_link},       // whole arguments only
        {{"-port", "-net"}, &network_link},   // a value spelled like the option counts
    };
    for (auto& c : cases) {
        Argv a(c.args);
        EXPECT_EQ(select_link(options_read(a.argc(), a.argv())), c.expected)
            << ::testing::PrintToString(c.args);
    }
}

// -jis and -jis7 give the same emulation, and an unrecognised -eucx leaves the default. With -sjis
// -Jis8 -net x, the later -Jis8 replaces -sjis and the link option after it changes nothing.
TEST(SelectEmulation, LastMatchWinsDefaultSjis) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
    } cases[] = {
        {{}, "VT100 SJIS"},
        {{"-jis"}, "VT100 JIS7"},
        {{"-jis7"}, "VT100 JIS7"},
        {{"-jis8"}, "VT100 JIS8"},
        {{"-euc", "-sjis"}, "VT100 SJIS"},
        {{"-EUC"}, "VT100 EUC"},
        {{"-sjis", "-Jis8", "-net", "x"}, "VT100 JIS8"},
        {{"-eucx"}, "VT100 SJIS"},
    };
    for (auto& c : cases) {
        Argv a(c.args);
        const EmulationOps* e = select_emulation(options_read(a.argc(), a.argv()));
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.name) << ::testing::PrintToString(c.args);
        EXPECT_STREQ(e->terminal_type, "VT100");
    }
}

class LogOption : public ::testing::Test {
protected:
    std::filesystem::path old_dir, dir;
    void SetUp() override {
        old_dir = std::filesystem::current_path();
        // Each test runs in a process of its own, in parallel with the others,
        // and a sanitizer build gives every one the same heap addresses: only
        // mkdtemp makes the directory theirs alone.
        std::string pattern = (std::filesystem::temp_directory_path() / "dorvik_log_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::filesystem::current_path(dir);
        // The pointer must be null as well as closed, because open_log_file keeps a file that is
        // already open.
        if (log_file) std::fclose(log_file);
        log_file = nullptr;
    }
    void TearDown() override {
        if (log_file) std::fclose(log_file);
        log_file = nullptr;
        // Leave the directory before deleting it, so the process is not left with a removed
        // current directory.
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(LogOption, AbsentMeansNoFile) {
    Argv a({"-euc"});
    open_log_file(options_read(a.argc(), a.argv()));
    EXPECT_EQ(log_file, nullptr);
    EXPECT_FALSE(std::filesystem::exists("dorvik.log"));
}

// The braces close the stream, so the old text is on disk before the log opens and a size of 0
// proves it was emptied.
TEST_F(LogOption, TwiceOpensOnceAndEmptiesAnExistingFile) {
    { std::ofstream("dorvik.log") << "old contents"; }
    Argv a({"-log", "-euc", "-LOG"});
    const Options options = options_read(a.argc(), a.argv());
    const EmulationOps* e = select_emulation(options);
    EXPECT_STREQ(e->name, "VT100 EUC");
    open_log_file(options);
    ASSERT_NE(log_file, nullptr);
    std::FILE* first = log_file;
    open_log_file(options);
    EXPECT_EQ(log_file, first);
    EXPECT_EQ(std::filesystem::file_size("dorvik.log"), 0u);
}

// Start-up creates the log before it opens the link, so a link that fails
// still leaves dorvik.log behind; a help request comes before both.
TEST_F(LogOption, CreatedBeforeTheLinkFailsAndNotForHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // Used as a regular expression anchored at both ends, so an empty string demands no error
        // output.
        std::string err;
        bool log;
    };
    const Case cases[] = {
        {{"-log", "-net"}, 1, "dorvik : no host name specified\ndorvik : failed to setup communication\n",
         true},
        {{"-net", "127.0.0.1:0", "-LOG"}, 1,
         "dorvik : invalid host:port specification\ndorvik : failed to setup communication\n", true},
        {{"-log", "--help"}, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Earlier rows leave a log behind, which would make the help row fail.
        std::filesystem::remove("dorvik.log");
        // The run ends the process, so it happens in a child of its own.
        EXPECT_EXIT(
            {
                if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(99);
                Argv a(c.args);
                std::exit(dorvik_main(a.argc(), a.argv()));
            },
            ::testing::ExitedWithCode(c.status), "^" + c.err + "$");
        EXPECT_EQ(std::filesystem::exists("dorvik.log"), c.log);
    }
}

// One character short, one too many and a null argument must all compare unequal.
TEST(OptionEquals, WholeArgumentWithoutCase) {
    EXPECT_TRUE(option_equals("-SjIs", "-sjis"));
    EXPECT_FALSE(option_equals("-sji", "-sjis"));
    EXPECT_FALSE(option_equals("-sjiss", "-sjis"));
    EXPECT_FALSE(option_equals(nullptr, "-sjis"));
}

}  // namespace
