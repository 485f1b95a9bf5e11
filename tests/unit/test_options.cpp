// The one reader of the command line, as a whole: which option sees which
// argument. The serial and the display options step over their own values
// independently, and the options that stand alone look at every argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "tests/unit/support.h"

namespace {

// Runs whole argument vectors through the command-line reader and compares the resulting Options
// field by field. Want starts out as the result expected from an empty command line, so a row of
// the first table names only what its arguments change. Each table row goes through Argv, which
// supplies the argc and argv for options_read or options_read_with, and the row's label is traced
// so that a failure shows its case. Later tests cover null arguments, the splitting of an
// environment string into words, and the order of precedence between that string and the command
// line.
struct Want {
    UsageRequest usage = UsageRequest::none;
    bool log = false;
    LinkChoice link = LinkChoice::serial;
    LineCode code = LineCode::sjis;
    const char* device = "COM1";
    bool speed_given = false;
    uint32_t speed = 0;
    bool mode_given = false;
    bool host_given = false;
    const char* host = "";
    int rows = 0;
    int cols = 0;
    bool smooth = false;
    const char* colours = "";  // the slots given, in hex
};

// Writes two upper-case digits per byte with nothing between them, so the bytes 01 and 02 become
// "0102". With n at zero the result is the empty string, which is what Want expects when no
// colours were given.
std::string hex(const uint8_t* bytes, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        // A byte needs at most two hex digits, and the third place holds the terminating null.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

TEST(OptionsRead, EachOptionSeesTheArgumentsItsRulesGiveIt) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Want want;
    };
    // In {"-speed", "-mode", "7e1"} the word "-mode" serves twice: as a speed, where it reads as
    // 0, and as the option that takes 7e1. The reverse order, {"-mode", "-speed", "9600"}, sets
    // neither, because "-speed" is used up as a bad mode. Colour strings write from the first slot
    // each time: "0102" and then "03" replaces slot one and keeps slot two, giving "0302".
    const Case cases[] = {
        {"no options", {}, {}},
        {"a -port value is still a display option", {"-port", "-smooth"},
         {.device = "-smooth", .smooth = true}},
        {"a -line value is still a serial option", {"-line", "-port", "ttyUSB0"}, {.device = "ttyUSB0"}},
        {"a -net value is still a display option", {"-net", "-line", "30"},
         {.link = LinkChoice::network, .host_given = true, .host = "-line", .rows = 30}},
        {"a -colors value is still a line code", {"-colors", "-euc"}, {.code = LineCode::euc}},
        {"a -speed value is tested as -mode in the same step", {"-speed", "-mode", "7e1"},
         {.speed_given = true, .speed = 0, .mode_given = true}},
        {"a -mode value is not tested as -speed", {"-mode", "-speed", "9600"}, {}},
        {"a -line value is tested as -cols in the same step", {"-line", "-cols", "30"}, {.cols = 30}},
        {"the first help or version option decides", {"--version", "-h"}, {.usage = UsageRequest::version}},
        {"a value spelled like help is help", {"-port", "--HELP"},
         {.usage = UsageRequest::help, .device = "--HELP"}},
        {"the first -net with a value gives the host", {"-net", "a", "-NET", "b"},
         {.link = LinkChoice::network, .host_given = true, .host = "a"}},
        {"the last of -port and -net chooses the link", {"-net", "x", "-port"},
         {.host_given = true, .host = "x"}},
        {"-net at the end chooses the link without a host", {"-net"}, {.link = LinkChoice::network}},
        {"colour strings over each other", {"-Colors", "0102", "-colors", "03"}, {.colours = "0302"}},
        {"-log and a line code in any case", {"-LOG", "-Jis"}, {.log = true, .code = LineCode::jis7}},
        {"unknown words and values at the end are passed over", {"-x", "-speed"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Argv a(c.args);
        const Options o = options_read(a.argc(), a.argv());
        const Want& w = c.want;
        EXPECT_EQ(o.usage, w.usage);
        EXPECT_EQ(o.log, w.log);
        EXPECT_EQ(o.link_choice, w.link);
        EXPECT_EQ(o.line_code, w.code);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(o.link.serial.device_name, w.device);
        EXPECT_EQ(o.link.serial.speed_given, w.speed_given);
        // The speed has an expected value only when one was given, so the other rows say nothing
        // about what the field holds.
        if (w.speed_given) {
            EXPECT_EQ(o.link.serial.speed, w.speed);
        }
        EXPECT_EQ(o.link.serial.mode_given, w.mode_given);
        EXPECT_EQ(o.link.network.host_given, w.host_given);
        EXPECT_EQ(o.link.network.host_port, w.host);
        EXPECT_EQ(o.display.rows, w.rows);
        EXPECT_EQ(o.display.cols, w.cols);
        EXPECT_EQ(o.display.smooth, w.smooth);
        // The dump stops at colour_count, so a wrong count fails here as well as a wrong byte.
        EXPECT_EQ(hex(o.display.colours, o.display.colour_count), w.colours);
    }
}

// A vector with holes (or none at all) gives no option and no crash.
TEST(OptionsRead, NullArgumentsAreNoOptions) {
    // The count claims three arguments although there is no vector, so the reader has to test the
    // pointer before it indexes anything.
    EXPECT_EQ(options_read(3, nullptr).link_choice, LinkChoice::serial);
    // argv wants pointers to writable characters, which string literals do not give; the strings'
    // own buffers do.
    std::string port = "-port", net = "-net";
    char* holes[] = {nullptr, port.data(), nullptr, net.data(), nullptr};
    // A count of 4 makes "-net" the last argument, so it chooses the link but has no host. "-port"
    // is followed by a null, which is no value either, and the device stays COM1.
    const Options o = options_read(4, holes);
    EXPECT_EQ(o.link.serial.device_name, std::string("COM1"));
    EXPECT_EQ(o.link_choice, LinkChoice::network);
    EXPECT_FALSE(o.link.network.host_given);
}

// The link options beyond the serial and telnet ones.
TEST(OptionsRead, LinkChoicesFlowLogFileAndReconnect) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        LinkChoice link;
        const char* raw_host;      // null: none given
        const char* command;       // null: none given
        SerialFlow flow;
        // False only for a mode word that is not known. The flow itself is none both for "dtr" and
        // when -flow is absent, so this flag is what tells the two apart.
        bool flow_valid;
        const char* logfile;
        bool reconnect;
    };
    // Repeated options follow two rules: -raw keeps its first value, while -flow and -logfile keep
    // their last. Choosing a link does not clear the others: after -exec sh, -raw h:1 and -port
    // ttyUSB0 the choice is serial, yet the raw host and the command are both still recorded.
    const Case cases[] = {
        {"-raw takes its host", {"-raw", "h:2001"}, LinkChoice::raw, "h:2001", nullptr, SerialFlow::none, true, "", false},
        {"the first -raw value counts", {"-raw", "a:1", "-RAW", "b:2"}, LinkChoice::raw, "a:1", nullptr,
         SerialFlow::none, true, "", false},
        {"-exec takes one word", {"-exec", "ssh me@host", "-reconnect"}, LinkChoice::exec, nullptr, "ssh me@host",
         SerialFlow::none, true, "", true},
        {"the last link option chooses", {"-exec", "sh", "-raw", "h:1", "-port", "ttyUSB0"}, LinkChoice::serial,
         "h:1", "sh", SerialFlow::none, true, "", false},
        {"-flow modes in any case", {"-flow", "RtsCts"}, LinkChoice::serial, nullptr, nullptr, SerialFlow::rtscts,
         true, "", false},
        {"the last -flow wins", {"-flow", "rtscts", "-flow", "xonxoff"}, LinkChoice::serial, nullptr, nullptr,
         SerialFlow::xonxoff, true, "", false},
        {"an unknown -flow mode is noted", {"-flow", "dtr"}, LinkChoice::serial, nullptr, nullptr, SerialFlow::none,
         false, "", false},
        {"-logfile takes its file, the last wins", {"-logfile", "a.txt", "-logfile", "b.txt"}, LinkChoice::serial,
         nullptr, nullptr, SerialFlow::none, true, "b.txt", false},
        {"options without their values at the end", {"-reconnect", "-logfile"}, LinkChoice::serial, nullptr,
         nullptr, SerialFlow::none, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Argv a(c.args);
        const Options o = options_read(a.argc(), a.argv());
        EXPECT_EQ(o.link_choice, c.link);
        // A null in the row stands for "not given", so one field supplies both the expected flag
        // and the expected text.
        EXPECT_EQ(o.link.raw.host_given, c.raw_host != nullptr);
        if (c.raw_host != nullptr) {
            EXPECT_EQ(o.link.raw.host_port, c.raw_host);
        }
        EXPECT_EQ(o.link.exec.given, c.command != nullptr);
        if (c.command != nullptr) {
            EXPECT_EQ(o.link.exec.command, c.command);
        }
        EXPECT_EQ(o.link.serial.flow, c.flow);
        EXPECT_EQ(o.link.serial.flow_valid, c.flow_valid);
        EXPECT_EQ(o.logfile, c.logfile);
        EXPECT_EQ(o.link.reconnect, c.reconnect);
        // No row uses -net, so a host here would mean that a value of -raw or -exec had leaked
        // into the network link.
        EXPECT_FALSE(o.link.network.host_given);
    }
}

}  // namespace

// DORVIK's value split as a shell would, with nothing expanded or run.
TEST(OptionsEnvironment, WordsSplitAsAShellSplitsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"-ansi -utf8", {"-ansi", "-utf8"}},
        {"  -ansi\t\n-utf8  ", {"-ansi", "-utf8"}},
        {"-exec 'ssh -t host'", {"-exec", "ssh -t host"}},
        {"-exec \"say \\\"hi\\\" \\$HOME\"", {"-exec", "say \"hi\" $HOME"}},
        {"-exec \"a\\b\"", {"-exec", "a\\b"}},
        {"-exec $(touch /tmp/x) `id`", {"-exec", "$(touch", "/tmp/x)", "`id`"}},
        {"-exec *", {"-exec", "*"}},
        {"a\\ b c", {"a b", "c"}},
        {"''", {""}},
        {"it's", {"its"}},  // the quote runs to the end
        {"\"open", {"open"}},
        {"trailing\\", {"trailing"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing whole vectors checks the number and order of the words along with their text.
        EXPECT_EQ(options_split_words(c.text), c.words);
    }
    EXPECT_TRUE(options_split_words(nullptr).empty());
}

TEST(OptionsEnvironment, TheCommandLineWins) {
    struct Case {
        const char* what;
        const char* environment;
        std::vector<std::string> args;
        LinkChoice link;
        std::string host;       // -net's host, "" when none
        std::string device;     // the serial device
        LineCode code;
        bool ansi;
        int rows;
    };
    // Putting the environment's words in front of the arguments would not be enough: the first
    // -net host counts, so "-net envhost" would beat "-net cmdhost". A link option on the command
    // line therefore removes the environment's link option together with its host, but leaves the
    // rest, such as -ansi. In "-net -ansi" the -net has no value, so it goes alone and -ansi still
    // takes effect.
    const Case cases[] = {
        {"options from the environment alone", "-ansi -euc -line 30", {}, LinkChoice::serial, "", "COM1",
         LineCode::euc, true, 30},
        {"the command line's line code wins", "-euc", {"-jis8"}, LinkChoice::serial, "", "COM1", LineCode::jis8,
         false, 0},
        {"the command line's -net wins over the environment's", "-net envhost -ansi", {"-net", "cmdhost"},
         LinkChoice::network, "cmdhost", "COM1", LineCode::sjis, true, 0},
        {"a -port on the command line drops the environment's -net", "-net envhost", {"-port", "/dev/ttyS1"},
         LinkChoice::serial, "", "/dev/ttyS1", LineCode::sjis, false, 0},
        {"the environment's link stays without one on the command line", "-net envhost:2323", {"-line", "20"},
         LinkChoice::network, "envhost:2323", "COM1", LineCode::sjis, false, 20},
        {"an environment link option without a value drops alone", "-net -ansi", {"-port", "/dev/ttyS2"},
         LinkChoice::serial, "", "/dev/ttyS2", LineCode::sjis, true, 0},
        {"no environment", nullptr, {"-utf8"}, LinkChoice::serial, "", "COM1", LineCode::utf8, false, 0},
        {"a display value from both: the command line's", "-line 30", {"-line", "40"}, LinkChoice::serial, "",
         "COM1", LineCode::sjis, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Argv a(c.args);
        // The environment text is passed in as a parameter, so the result does not depend on the
        // variables of the process running the test.
        const Options o = options_read_with(a.argc(), a.argv(), c.environment);
        EXPECT_EQ(o.link_choice, c.link);
        EXPECT_EQ(o.link.network.host_port, c.host);
        EXPECT_STREQ(o.link.serial.device_name, c.device.c_str());
        EXPECT_EQ(o.line_code, c.code);
        EXPECT_EQ(o.ansi, c.ansi);
        EXPECT_EQ(o.display.rows, c.rows);
    }
}
