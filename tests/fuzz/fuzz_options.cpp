// The option reader with random argument vectors (mostly known options and
// values in random case, some raw bytes): link and emulation choice, the log
// file, the serial options and device path, the network host, display set-up
// with its size and colours (and the two environment variables), the network
// address reader. Each result is compared with what the option tables say.
#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/startup.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/network_link.h"
#include "link/serial_link.h"
#include "platform/console.h"
#include "platform/socket.h"
#include "screen/screen.h"
#include "tests/fuzz/harness.h"

namespace {

// Builds one argument vector per input, runs it through options_read and the routines that use its
// result, and compares the outcome with small models that rescan the same arguments. The checks
// run in a fixed order; check_serial and check_display also draw bytes from the input, so that
// order decides what a byte means. They work on process-wide state (environment, log_file,
// colour_table, screen), which has to be put into a known state before it is compared. Several
// words below sit on either side of a limit the models use, such as 1000 and 1001 or 65535 and
// 65536.
const char* const words[] = {
    "-port", "-net",   "-speed", "-mode",  "-sjis",   "-euc",      "-jis",   "-jis7",  "-jis8",
    "-log",  "-line",  "-cols",  "-smooth", "-colors", "7E1",      "7E2",    "7O1",    "7O2",
    "8N1",   "8N2",    "0",      "1",      "2",       "25",        "80",     "1000",   "1001",
    "9600",  "65535",  "65536",  "-1",     "99999999999999999999", "+12", "COM1", "com9",
    "COM0",  "/dev/ttyS0", "ttyUSB0", "F59E9E9E9E9E9E9E", "0123456789abcdef", "0g",  "127.0.0.1",
    "10.0.0.1:99", "0x7f.1", "017.0.0.1:telnet", "1.2.3.4.5", "1:", "8.8.8.8:0", "",
};
constexpr int word_count = sizeof words / sizeof words[0];

// One input byte serves as a mask: bit i upper-cases character i, so 0x05 turns "-port" into
// "-pOrt". Characters past the eighth keep their case because the mask has no bit for them.
std::string random_case(std::string s, fuzz::Input& in) {
    const uint8_t flips = in.byte();
    for (size_t i = 0; i < s.size() && i < 8; ++i)
        if (flips >> i & 1) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
}

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Digits are read up to the first other character, so "25x" gives 25 while "+12" and "-1" give 0,
// which check_display treats like an option that was not given.
int leading_number(const std::string& s) {
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Testing after every digit keeps v small enough that the next multiplication cannot
        // overflow; a twenty-digit value ends as INT_MAX.
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Overwrites table entries pair by pair and stops at the first bad or incomplete pair, leaving the
// rest as they were. "F59" sets entry 0 to 0xF5 and drops the lone 9; "0g" sets nothing.
// Successive calls on one table therefore layer their colours.
void colours_from(const std::string& s, uint8_t* table) {
    for (size_t k = 0; k < 8; ++k) {
        if (2 * k + 1 >= s.size() + 1) return;
        const int hi = hex(s[2 * k]);
        if (hi < 0 || 2 * k + 1 >= s.size()) return;
        const int lo = hex(s[2 * k + 1]);
        if (lo < 0) return;
        table[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
}

// The last matching option wins, since each match overwrites the one before. Expects argv to end
// in a null pointer, which argc leaves out.
void check_choices(const std::vector<std::string>& args, std::vector<char*>& argv) {
    const int argc = static_cast<int>(argv.size()) - 1;
    const LinkOps* want_link = &serial_link;
    const EmulationOps* want_emulation = &sjis_emulation;
    bool want_log = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (same(args[i], "-port")) want_link = &serial_link;
        if (same(args[i], "-net")) want_link = &network_link;
        if (same(args[i], "-sjis")) want_emulation = &sjis_emulation;
        if (same(args[i], "-euc")) want_emulation = &euc_emulation;
        if (same(args[i], "-jis") || same(args[i], "-jis7")) want_emulation = &jis7_emulation;
        if (same(args[i], "-jis8")) want_emulation = &jis8_emulation;
        if (same(args[i], "-log")) want_log = true;
    }
    const Options options = options_read(argc, argv.data());
    FUZZ_CHECK(select_link(options) == want_link, "link choice");
    // A file left from earlier would satisfy the access test below even if open_log_file created
    // nothing.
    unlink("dorvik.log");
    FUZZ_CHECK(select_emulation(options) == want_emulation, "emulation choice");
    open_log_file(options);
    FUZZ_CHECK((log_file != nullptr) == want_log, "log file %s", log_file ? "opened" : "not opened");
    FUZZ_CHECK((access("dorvik.log", F_OK) == 0) == want_log, "dorvik.log created or missing");
    if (log_file != nullptr) std::fclose(log_file);
    // log_file is global and outlives this input; left set, it would point to a closed stream and
    // make the next input's comparison meaningless.
    log_file = nullptr;
    unlink("dorvik.log");
}

// Does not predict which -port or -speed is used, only that the value in effect follows one of
// them. Without a name COM1 is accepted, and without a speed there is nothing to match.
void check_serial(const std::vector<std::string>& args, std::vector<char*>& argv, fuzz::Input& in) {
    const int argc = static_cast<int>(argv.size()) - 1;
    const SerialOptions o = options_read(argc, argv.data()).link.serial;
    const size_t name_length = strnlen(o.device_name, sizeof o.device_name);
    FUZZ_CHECK(name_length < sizeof o.device_name, "device name not terminated");
    bool named = std::strcmp(o.device_name, "COM1") == 0, timed = !o.speed_given;
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (same(args[i], "-port") && args[i + 1] == o.device_name) named = true;
        // The cast mirrors storage in 32 unsigned bits, so "-1" is expected as 4294967295.
        if (same(args[i], "-speed") && static_cast<uint32_t>(std::strtol(args[i + 1].c_str(), nullptr, 10)) == o.speed)
            timed = true;
    }
    FUZZ_CHECK(named, "device name '%s' is no -port value", o.device_name);
    FUZZ_CHECK(timed, "speed %u is no -speed value", o.speed);
    if (o.mode_given)
        FUZZ_CHECK((o.line.data_bits == 7 || o.line.data_bits == 8), "mode with %d data bits", o.line.data_bits);
    const SerialSetupSteps steps = serial_setup_steps(o);
    FUZZ_CHECK(steps.set_bit_rate == o.speed_given, "rate step");

    char path[300];
    // At most 299 of the 300 bytes are offered, so path[path_size] always exists as a guard byte.
    const size_t path_size = static_cast<size_t>(in.range(1, 299));
    // The filler must not be zero, or the search for a terminator would succeed without one having
    // been written.
    std::memset(path, 'X', sizeof path);
    const int ok = serial_device_path(o.device_name, path, path_size);
    FUZZ_CHECK(path[path_size] == 'X', "device path written past its size");
    FUZZ_CHECK(std::memchr(path, '\0', path_size) != nullptr, "device path not terminated");
    if (ok) FUZZ_CHECK(path[0] == '/' || std::strchr(o.device_name, '/') != nullptr, "device path '%s'", path);
}

void check_display(const std::vector<std::string>& args, std::vector<char*>& argv, fuzz::Input& in) {
    const int argc = static_cast<int>(argv.size()) - 1;
    std::string machine, colours;
    const uint8_t env = in.byte();
    if (env & 1) {
        static const char* const machines[] = {"PCAT", "ps55", "FMR", "other", ""};
        // Bits 1 and 2 of env pick the name; 0x05 shifts to 2 and gives "FMR".
        machine = machines[env >> 1 & 3];
        setenv("MACHINE", machine.c_str(), 1);
    } else {
        unsetenv("MACHINE");
    }
    if (env & 8) {
        colours = in.bytes(in.range(0, 20));
        // The environment holds C strings, so the text is cut at its first NUL to let the model
        // read exactly what the program sees.
        colours.resize(strnlen(colours.c_str(), colours.size()));
        setenv("DORVIKCL", colours.c_str(), 1);
    } else {
        unsetenv("DORVIKCL");
    }
    const std::string title = in.bytes(in.range(0, 120));
    const std::string title_text = title.substr(0, strnlen(title.c_str(), title.size()));

    // Expected colours: the machine row, then DORVIKCL, then each -colors.
    uint8_t table[8] = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};
    if (env & 1) {
        static const uint8_t ps55[8] = {0x00, 0x40, 0x40, 0x08, 0xA0, 0x40, 0x80, 0x04};
        static const uint8_t fmr[8] = {0x07, 0x0A, 0x03, 0x03, 0x05, 0x0C, 0x87, 0x70};
        if (same(machine, "PS55")) std::memcpy(table, ps55, 8);
        if (same(machine, "FMR")) std::memcpy(table, fmr, 8);
    }
    if (env & 8) colours_from(colours, table);
    int want_rows = 0, want_cols = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (same(args[i], "-line") && i + 1 < args.size()) want_rows = leading_number(args[++i]);
        if (same(args[i], "-cols") && i + 1 < args.size()) want_cols = leading_number(args[++i]);
        if (same(args[i], "-colors") && i + 1 < args.size()) colours_from(args[++i], table);
    }
    const int cur_rows = 25, cur_cols = 80;
    // Zero stands for "keep the current size", whether the option was absent or its value had no
    // leading digits.
    if (want_rows == 0) want_rows = cur_rows;
    if (want_cols == 0) want_cols = cur_cols;
    int rows = want_rows, cols = want_cols;
    bool ok = true;
    // With 25x80 current, asking for 1 row falls back to 25x80 as a whole, but 1 row with 132
    // columns fails because 132 exceeds the current width.
    if (!(rows >= 2 && rows <= 1000 && cols >= 2 && cols <= 1000)) {
        if (want_rows <= cur_rows && want_cols <= cur_cols) rows = cur_rows, cols = cur_cols;
        else ok = false;
    }

    screen_state_reset();
    console_use_memory(cur_rows, cur_cols);
    std::memcpy(colour_table, table, 0);
    static const uint8_t defaults[8] = {0xF5, 0xF9, 0xF9, 0x9E, 0x9E, 0x9E, 0x9E, 0x9E};
    // Colours set by an earlier input would otherwise persist and break the comparison, which
    // starts from these defaults.
    std::memcpy(colour_table, defaults, 8);
    const int result = display_setup(options_read(argc, argv.data()).display, title_text.c_str());
    // Compared before the result is looked at, so the colours must be right even when the size is
    // refused.
    FUZZ_CHECK(std::memcmp(colour_table, table, 8) == 0, "colour table");
    FUZZ_CHECK(result == (ok ? 1 : 0), "display set-up returned %d", result);
    if (!ok) return;
    FUZZ_CHECK(screen.rows == rows && screen.cols == cols, "screen %dx%d, %dx%d expected", screen.rows, screen.cols,
               rows, cols);
    FUZZ_CHECK(screen.buffer != nullptr && screen.buffer_length >= rows * cols * 2, "buffer too small");
    FUZZ_CHECK(screen.scroll_top == 0 && screen.scroll_bottom == rows - 1, "region");
    FUZZ_CHECK(screen.cursor_row == 1 && screen.cursor_col == 0, "cursor");
    const int length = std::min<int>(static_cast<int>(title_text.size()), cols);
    // An odd remainder goes to the right: 5 characters in 80 columns start at 37, with 37 blanks
    // before and 38 after.
    const int start = (cols - length) / 2;
    for (int c = 0; c < cols; ++c) {
        const uint16_t cell = screen.buffer[c];
        const bool in_title = c >= start && c < start + length;
        const uint8_t ch = in_title ? static_cast<uint8_t>(title_text[c - start]) : ' ';
        FUZZ_CHECK((cell & 0xFF) == ch, "title row column %d", c);
        FUZZ_CHECK((cell >> 8) == (in_title ? table[7] : table[0]), "title row colour at column %d", c);
    }
    for (int i = cols; i < rows * cols; ++i)
        FUZZ_CHECK(screen.buffer[i] == (table[0] << 8 | ' '), "cell %d not cleared", i);
}

// The host is the value of the first -net that has one.
void check_host(const std::vector<std::string>& args, std::vector<char*>& argv) {
    const int argc = static_cast<int>(argv.size()) - 1;
    const NetworkOptions o = options_read(argc, argv.data()).link.network;
    size_t at = 1;
    while (at + 1 < args.size() && !same(args[at], "-net")) ++at;
    // False when the only -net is the last argument, because nothing follows it.
    const bool given = at + 1 < args.size();
    FUZZ_CHECK(o.host_given == given, "host %s", o.host_given ? "given" : "not given");
    if (given) FUZZ_CHECK(o.host_port == args[at + 1], "host '%s'", o.host_port.c_str());
}

void check_address(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& host_port = args[i];
        if (host_port.empty() || host_port[0] < '0' || host_port[0] > '9') continue;  // names would need a resolver
        const std::string host = host_port.substr(0, host_port.find(':'));
        uint32_t mine = 0;
        const bool parsed = socket_parse_address(host.c_str(), &mine);
        in_addr libc{};
        const bool libc_parsed = inet_aton(host.c_str(), &libc) != 0;
        // The C library takes anything after a blank as the end of the text.
        if (host.find_first_of(" \t\n\v\f\r") == std::string::npos) {
            FUZZ_CHECK(parsed == libc_parsed, "'%s' %s, the C library %s", host.c_str(), parsed ? "parsed" : "refused",
                       libc_parsed ? "parses it" : "refuses it");
            // inet_aton delivers network byte order while socket_parse_address is expected to give
            // host order.
            if (parsed) FUZZ_CHECK(mine == ntohl(libc.s_addr), "'%s' gives another address", host.c_str());
        }
        uint32_t address = 0;
        int port = -1;
        const size_t colon = host_port.find(':');
        const std::string service = colon == std::string::npos ? "" : host_port.substr(colon + 1);
        if (!service.empty() && (service[0] < '0' || service[0] > '9')) continue;  // service names: /etc/services
        const bool ok = network_parse_spec(host_port.c_str(), &address, &port);
        long want_port = service.empty() ? 23 : 0;
        for (char c : service) {
            // Stopping once past 65535 prevents overflow and still leaves a value that is out of
            // range.
            if (c < '0' || c > '9' || want_port > 65535) break;
            want_port = want_port * 10 + (c - '0');
        }
        const bool want_ok = parsed && want_port >= 1 && want_port <= 65535;
        FUZZ_CHECK(ok == want_ok, "'%s' %s", host_port.c_str(), ok ? "accepted" : "refused");
        if (ok) FUZZ_CHECK(address == mine && port == want_port, "'%s' gives port %d", host_port.c_str(), port);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InTempDir here;  // -log creates its file in the current directory
    fuzz::Input in(data, size);
    std::vector<std::string> args{"dorvik"};
    const int count = in.range(0, 14);
    for (int i = 0; i < count; ++i) {
        const uint8_t k = in.byte();
        // Three quarters of the byte values choose a known word, the rest a raw argument.
        if (k < 0xC0) {
            args.push_back(random_case(words[k % word_count], in));
        } else {
            std::string raw = in.bytes(in.range(0, 24));
            // Without this cut, the models would see bytes behind a NUL that a C string reader
            // cannot.
            raw.resize(strnlen(raw.c_str(), raw.size()));
            args.push_back(raw);
        }
    }
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must not grow or change from here on.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    check_choices(args, argv);
    check_serial(args, argv, in);
    check_host(args, argv);
    check_address(args);
    check_display(args, argv, in);
    return 0;
}
