#include "core/options.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/serial_link.h"
#include "platform/option_compare.h"

namespace {

constexpr const char* help_options[] = {"--help", "-help", "-h", "-?"};

struct LineCodeOption {
    const char* option;
    LineCode code;
};

constexpr LineCodeOption line_code_options[] = {
    {"-sjis", LineCode::sjis}, {"-euc", LineCode::euc},   {"-jis", LineCode::jis7},
    {"-jis7", LineCode::jis7}, {"-jis8", LineCode::jis8}, {"-utf8", LineCode::utf8},
};

// Leading decimal digits, 0 when there are none; saturates instead of
// overflowing, so a huge request is simply too large.
int leading_number(const char* text) {
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

// The argument after position i, or null at the end.
const char* value_after(int argc, char** argv, int i) { return i + 1 < argc ? argv[i + 1] : nullptr; }

// The first host given to a network option counts.
void take_host(NetworkOptions& network, const char* value) {
    if (network.host_given || value == nullptr) return;
    network.host_given = true;
    network.host_port = value;
}

// Options that stand alone: each is looked for at every position, values of
// other options included.
void read_word(const char* argument, const char* next, Options& options) {
    if (options.usage == UsageRequest::none) {
        for (const char* option : help_options) {
            if (option_equals(argument, option)) options.usage = UsageRequest::help;
        }
        if (option_equals(argument, "--version")) options.usage = UsageRequest::version;
    }
    if (option_equals(argument, "-log")) options.log = true;
    if (option_equals(argument, "-logfile") && next != nullptr) options.logfile = next;
    if (option_equals(argument, "-reconnect")) options.link.reconnect = true;
    if (option_equals(argument, "-ansi")) options.ansi = true;
    if (option_equals(argument, "-noauto")) options.transfer.autostart = false;
    if (option_equals(argument, "-kermit") && next != nullptr)
        options.transfer.kermit_basic = option_equals(next, "basic");
    if (option_equals(argument, "-xmodem") && next != nullptr)
        options.transfer.xmodem_1k = option_equals(next, "1k");
    if (option_equals(argument, "-port")) options.link_choice = LinkChoice::serial;
    if (option_equals(argument, "-net")) {
        options.link_choice = LinkChoice::network;
        take_host(options.link.network, next);
    }
    if (option_equals(argument, "-raw")) {
        options.link_choice = LinkChoice::raw;
        take_host(options.link.raw, next);
    }
    if (option_equals(argument, "-exec")) {
        options.link_choice = LinkChoice::exec;
        if (!options.link.exec.given && next != nullptr) {
            options.link.exec.given = true;
            options.link.exec.command = next;
        }
    }
    for (const LineCodeOption& c : line_code_options) {
        if (option_equals(argument, c.option)) options.line_code = c.code;
    }
}

// The serial options at position i. An option with a value moves the position
// onto it, and the tests after it look at that value. Returns the position
// the step ends on.
int read_serial_step(int argc, char** argv, int i, SerialOptions& serial) {
    if (option_equals(argv[i], "-port")) {
        // A name too long for the device name is not taken, nor stepped over.
        if (const char* value = value_after(argc, argv, i);
            value != nullptr && std::strlen(value) < sizeof serial.device_name) {
            ++i;
            std::memcpy(serial.device_name, value, std::strlen(value) + 1);
        }
    }
    if (option_equals(argv[i], "-speed")) {
        if (const char* value = value_after(argc, argv, i)) {
            ++i;
            serial.speed = static_cast<uint32_t>(std::strtol(value, nullptr, 10));
            serial.speed_given = true;
        }
    }
    if (option_equals(argv[i], "-mode")) {
        if (const char* value = value_after(argc, argv, i)) {
            ++i;
            if (serial_mode_line(value, &serial.line)) serial.mode_given = true;
        }
    }
    if (option_equals(argv[i], "-flow")) {
        if (const char* value = value_after(argc, argv, i)) {
            ++i;
            serial.flow_valid = true;
            if (option_equals(value, "none")) serial.flow = SerialFlow::none;
            else if (option_equals(value, "rtscts")) serial.flow = SerialFlow::rtscts;
            else if (option_equals(value, "xonxoff")) serial.flow = SerialFlow::xonxoff;
            else serial.flow_valid = false;
        }
    }
    return i;
}

// The display options at position i, stepping as the serial options do.
int read_display_step(int argc, char** argv, int i, DisplayOptions& display) {
    if (option_equals(argv[i], "-line")) {
        if (const char* value = value_after(argc, argv, i)) {
            ++i;
            display.rows = leading_number(value);
        }
    }
    if (option_equals(argv[i], "-cols")) {
        if (const char* value = value_after(argc, argv, i)) {
            ++i;
            display.cols = leading_number(value);
        }
    }
    if (option_equals(argv[i], "-smooth")) display.smooth = true;
    if (option_equals(argv[i], "-colors")) {
        if (const char* value = value_after(argc, argv, i)) {
            ++i;
            display_options_add_colours(display, value);
        }
    }
    return i;
}

}  // namespace

Options options_read(int argc, char** argv) {
    Options options;
    if (argv == nullptr) return options;
    // The serial and the display options each step over the values they
    // take, independently: a value taken by one group is still an argument
    // to the other group and to the options that stand alone.
    int serial_at = 1, display_at = 1;
    for (int i = 1; i < argc; ++i) {
        read_word(argv[i], value_after(argc, argv, i), options);
        if (i == serial_at) serial_at = read_serial_step(argc, argv, i, options.link.serial) + 1;
        if (i == display_at) display_at = read_display_step(argc, argv, i, options.display) + 1;
    }
    return options;
}

std::vector<std::string> options_split_words(const char* text) {
    std::vector<std::string> words;
    if (text == nullptr) return words;
    std::string word;
    bool in_word = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            while (p[1] != '\0' && p[1] != '\'') word += *++p;
            if (p[1] == '\'') ++p;
        } else if (c == '"') {
            while (p[1] != '\0' && p[1] != '"') {
                ++p;
                if (*p == '\\' && (p[1] == '\\' || p[1] == '"' || p[1] == '$' || p[1] == '`')) ++p;
                word += *p;
            }
            if (p[1] == '"') ++p;
        } else if (c == '\\') {
            if (p[1] != '\0') word += *++p;
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

namespace {

constexpr const char* link_options[] = {"-port", "-net", "-raw", "-exec"};

bool is_link_option(const char* word) {
    for (const char* option : link_options)
        if (option_equals(word, option)) return true;
    return false;
}

}  // namespace

Options options_read_with(int argc, char** argv, const char* environment) {
    std::vector<std::string> words = options_split_words(environment);
    bool line_names_link = false;
    for (int i = 1; argv != nullptr && i < argc; ++i)
        if (argv[i] != nullptr && is_link_option(argv[i])) line_names_link = true;
    if (line_names_link) {
        std::vector<std::string> kept;
        for (size_t i = 0; i < words.size(); ++i) {
            if (!is_link_option(words[i].c_str())) {
                kept.push_back(words[i]);
                continue;
            }
            // Its value goes with it; a word that is another option stays.
            if (i + 1 < words.size() && words[i + 1].compare(0, 1, "-") != 0) ++i;
        }
        words = kept;
    }
    std::vector<char*> all;
    all.push_back(argv != nullptr && argc > 0 ? argv[0] : nullptr);
    for (std::string& w : words) all.push_back(w.data());
    for (int i = 1; argv != nullptr && i < argc; ++i) all.push_back(argv[i]);
    all.push_back(nullptr);
    return options_read(static_cast<int>(all.size()) - 1, all.data());
}
