/*
 * Checks the status and the text that usage_print gives for command lines parsed by options_read.
 * A helper prints into a temporary file and reads it back, so that a test can compare the exact
 * output. A status of 0 means something was printed, -1 that the words ask for neither help nor
 * version and nothing was printed, and 1 that writing failed. The later tests read the summary
 * itself: what it names, how it is laid out, and whether its JIS entry agrees with the bytes the
 * emulation sends.
 */
#include <gtest/gtest.h>

#include "tests/unit/support.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/identity.h"
#include "core/options.h"
#include "core/usage.h"
#include "emulation/emulation.h"

namespace {


struct Printed {
    int status;
    std::string output;
};

Printed run(std::vector<std::string> words) {
    Argv a(std::move(words));
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    Printed r{usage_print(options_read(a.argc(), a.argv()).usage, out), ""};
    // The stream stands at the end of what was just written, and C requires a repositioning
    // between writing and reading.
    std::rewind(out);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) r.output.append(buffer, n);
    std::fclose(out);
    return r;
}

const std::string version_line = std::string(version_string) + "\n";

TEST(Usage, EveryHelpSpellingPrintsTheSummaryAndSucceeds) {
    for (const char* option : {"--help", "-help", "-h", "-?", "--HELP", "-Help", "-H"}) {
        Printed r = run({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.output, usage_text()) << option;
    }
}

TEST(Usage, VersionPrintsTheIdentificationLine) {
    Printed r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The literal pins the wording, while version_line follows version_string, so a new version
    // has to be entered here too.
    EXPECT_EQ(r.output, "Dorvik Term for OS/2, Version 2.03\n");
    EXPECT_EQ(run({"--VERSION"}).output, version_line);
}

TEST(Usage, OtherArgumentsAreLeftToTheOptionReaders) {
    // Near misses: -hh and --helpme show that the whole word must match, -version that one dash is
    // not enough for that option.
    for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
             {},
             {"-port", "ttyUSB0", "-speed", "9600"},
             {"-net", "localhost"},
             {"-x"},
             {"-version"},
             {"-v"},
             {"--helpme"},
             {"-hh"},
             {"--"},
             {"help"},
             {"?"},
             {"-"},
         }) {
        // run gets its own copy of the words, so words[0] is still there for the failure message.
        Printed r = run(words);
        EXPECT_EQ(r.status, -1) << (words.empty() ? "(none)" : words[0]);
        EXPECT_EQ(r.output, "");
    }
}

TEST(Usage, TheOptionIsFoundAnywhereAndTheFirstDecides) {
    EXPECT_EQ(run({"-net", "somehost", "-euc", "-h"}).output, usage_text());
    EXPECT_EQ(run({"--version", "--help"}).output, version_line);
    EXPECT_EQ(run({"-?", "--version"}).output, usage_text());
    // A value spelled like the option counts as the option, as for every reader.
    EXPECT_EQ(run({"-port", "--version"}).output, version_line);
}

TEST(Usage, TheProgramNameIsNotAnOption) {
    std::string word = "--help";
    char* argv[] = {word.data(), nullptr};
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(usage_print(options_read(1, argv).usage, out), -1);
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
}

// Writes to /dev/full fail for lack of space, but stdio may hold a short text such as the version
// line in its buffer. Status 1 therefore requires usage_print to flush before it judges the
// result; the fclose here comes too late for that.
TEST(Usage, AnOutputThatCannotBeWrittenFails) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    Argv a({"--help"});
    EXPECT_EQ(usage_print(options_read(a.argc(), a.argv()).usage, full), 1);
    std::fclose(full);
    full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    Argv v({"--version"});
    EXPECT_EQ(usage_print(options_read(v.argc(), v.argv()).usage, full), 1);
    std::fclose(full);
}

// Every option the readers know, every environment variable read and every
// escape command appears in the summary.
TEST(Usage, TheSummaryNamesEverythingTheProgramReads) {
    const std::string text = usage_text();
    // The commas in "-jis," and "-h," are deliberate: without them -jis7 and -help would satisfy
    // the search.
    for (const char* word :
         {"-port", "-speed", "-mode", "-net", "-sjis", "-euc", "-jis,", "-jis7", "-jis8", "-log",
          "-line", "-cols", "-smooth", "-colors", "--help", "-help", "-h,", "-?", "--version",
          "COM1", "7E1", "7E2", "7O1", "7O2", "8N1", "8N2", "MACHINE", "DORVIKCL", "SHELL",
          "COMSPEC", "PCAT", "PS55", "FMR", "dorvik.scr", "dorvik.log", "Ctrl-]", "Ctrl-C"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    // Escape commands: each key stands at the start of an entry.
    for (const char* key : {"?", "C", "B", "0", "U", "D", "%", "L", "!", "P", "S", "s", "F", "="}) {
        const std::string entry = std::string("  ") + key + "  ";
        EXPECT_NE(text.find(entry), std::string::npos) << key;
    }
}

TEST(Usage, TheSummaryFitsAnEightyColumnTerminal) {
    std::istringstream lines(usage_text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_LE(line.size(), 79u) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    }
    // An empty text would pass the loop without one check, so a minimum length is asked for.
    EXPECT_GT(count, 20);
    EXPECT_EQ(std::string(usage_text()).back(), '\n');
}

// The 7-bit JIS entry names the designations that typing really sends: a
// kanji after one, then an ASCII key after the other.
TEST(Usage, TheSevenBitJisEntryNamesWhatTheKeysSend) {
    use_memory_screen();
    scripted::install();
    current_emulation = &jis7_emulation;
    current_emulation->reset();
    current_emulation->key(0x88, 0, 0);  // 亜, lead then trail
    current_emulation->key(0x9F, 0, 0);
    current_emulation->key('a', 0, 0);
    const std::string sent = scripted::written();
    // Nine bytes: a three-byte designation, the two bytes of the kanji, a three-byte designation
    // back, and the letter. Hence the offsets 0 and 5 below.
    ASSERT_EQ(sent.size(), 9u);
    auto spelled = [](const std::string& sequence) {
        return std::string("ESC ") + sequence[1] + " " + sequence[2];
    };
    const std::string kanji_in = spelled(sent.substr(0, 3));
    const std::string kanji_out = spelled(sent.substr(5, 3));
    const std::string text = usage_text();
    const size_t at = text.find("  -jis, -jis7 ");
    ASSERT_NE(at, std::string::npos);
    const std::string entry = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(entry.find(kanji_in + " ... " + kanji_out), std::string::npos) << entry;
}

}  // namespace
