// The serial options as the command line gives them, the set-up steps they
// lead to, and the device names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "link/serial_link.h"
#include "tests/unit/support.h"

namespace {

// Runs the complete option reader, not just its serial part, so the cases also cover how unrelated
// arguments are passed over.
SerialOptions scan(std::vector<std::string> args) {
    Argv a(std::move(args));
    return options_read(a.argc(), a.argv()).link.serial;
}

// The size counts the terminating NUL, so the longest usable name has one character less; the next
// name is too long by just one.
const std::string longest_name(serial_device_name_size - 1, 'x');
const std::string too_long_name(serial_device_name_size, 'y');

// A later usable value replaces an earlier one, while an unusable port or mode leaves the earlier
// one standing. Speed is looser: its leading digits count, so "1200baud" gives 1200, and "fast"
// still counts as given, with speed 0. A mode must match as a whole.
TEST(SerialOptions, ScanTakesLastUsableValue) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string device;
        bool speed_given;
        uint32_t speed;
        bool mode_given;
        SerialLineControl line;
    };
    // The line settings without a usable -mode equal those of 8N1, so only mode_given tells "8n1"
    // from no mode at all.
    const SerialLineControl none{8, 0, 0, 0};
    const Case cases[] = {
        {"no options", {}, "COM1", false, 0, false, none},
        {"unknown options ignored", {"-net", "host", "-portx", "COM4"}, "COM1", false, 0, false, none},
        {"last port wins", {"-port", "COM2", "-port", "ttyUSB0"}, "ttyUSB0", false, 0, false, none},
        {"options any case", {"-PORT", "com3", "-Speed", "2400", "-MODE", "7e1"}, "com3", true, 2400,
         true, {7, 2, 0, 0}},
        {"last speed wins", {"-speed", "9600", "-speed", "300"}, "COM1", true, 300, false, none},
        {"speed above 16 bits still read", {"-speed", "115200"}, "COM1", true, 115200, false, none},
        {"speed leading digits", {"-speed", "1200baud"}, "COM1", true, 1200, false, none},
        {"speed not a number", {"-speed", "fast"}, "COM1", true, 0, false, none},
        {"8n1 in lower case", {"-mode", "8n1"}, "COM1", false, 0, true, {8, 0, 0, 0}},
        {"8N2", {"-mode", "8N2"}, "COM1", false, 0, true, {8, 0, 2, 0}},
        {"7O2", {"-mode", "7o2"}, "COM1", false, 0, true, {7, 1, 2, 0}},
        {"8E1 is not a mode", {"-mode", "8E1"}, "COM1", false, 0, false, none},
        {"8E1 keeps the earlier mode", {"-mode", "7E2", "-mode", "8E1"}, "COM1", false, 0, true,
         {7, 2, 2, 0}},
        {"mode value must be whole", {"-mode", "8N1x"}, "COM1", false, 0, false, none},
        {"option without value", {"-speed", "600", "-port"}, "COM1", true, 600, false, none},
        {"longest name taken", {"-port", longest_name}, longest_name, false, 0, false, none},
        {"too long name kept out", {"-port", "COM2", "-port", too_long_name}, "COM2", false, 0, false,
         none},
        // The long value is not consumed, so the scan goes on from it.
        {"scan goes on after a long name", {"-port", too_long_name, "-speed", "4800"}, "COM1", true,
         4800, false, none},
        // A value is where the next test of the same step looks.
        {"value seen by the next test", {"-port", "-speed", "19200"}, "-speed", true, 19200, false,
         none},
        {"a path", {"-port", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", false, 0, false, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialOptions o = scan(c.args);
        EXPECT_EQ(o.device_name, c.device);
        EXPECT_EQ(o.speed_given, c.speed_given);
        // Without a -speed option the value is not checked, so the 0 in those rows is only a
        // filler.
        if (c.speed_given) {
            EXPECT_EQ(o.speed, c.speed);
        }
        EXPECT_EQ(o.mode_given, c.mode_given);
        EXPECT_EQ(o.line.data_bits, c.line.data_bits);
        EXPECT_EQ(o.line.parity, c.line.parity);
        EXPECT_EQ(o.line.stop_bits, c.line.stop_bits);
        EXPECT_EQ(o.line.transmitting_break, 0);
    }
}

// Open fills the name slot before it tries the device; these names do not
// exist under /dev, so open fails right after. (No case leaves COM1 in place:
// on a virtual machine /dev/ttyS0 may be the console.)
TEST(SerialOptions, NameSlotShowsNameAsTyped) {
    const std::string names[] = {"ttyUSB9-dorvik-absent", longest_name};
    for (const std::string& name : names) {
        // Shortens the trace, since the longest name fills the whole slot.
        SCOPED_TRACE(name.substr(0, 24));
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_link_with(serial_link, {"-port", name}), 0);
        std::string err = testing::internal::GetCapturedStderr();
        // The slot holds the name as typed, without /dev/ in front, and keeps it after the failed
        // open.
        EXPECT_EQ(std::string(serial_link.name), "serial on " + name);
        EXPECT_NE(err.find(" : failed to open serial device " + name + "\n"), std::string::npos)
            << err;
    }
}

// Any -speed value asks for the bit rate step and a recognised mode for the line step; the modem
// control step follows if either is asked for. With "8E1" and speed 1200 the line step is left out
// but the other two remain. No device is opened here, so a rate that will be refused later still
// counts as a step.
TEST(SerialOptions, SetupStepsFollowOptions) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool set_bit_rate;
        bool set_line;
        bool set_modem_control;
    };
    const Case cases[] = {
        {"nothing given: only the control block", {}, false, false, false},
        {"port alone", {"-port", "ttyUSB0"}, false, false, false},
        {"speed", {"-speed", "9600"}, true, false, true},
        {"speed at the 16-bit limit", {"-speed", "65535"}, true, false, true},
        {"speed above 16 bits is set too", {"-speed", "115200"}, true, false, true},
        {"rate no system offers is tried (and fails)", {"-speed", "65536"}, true, false, true},
        {"negative speed wraps to a rate that fails", {"-speed", "-1"}, true, false, true},
        {"mode", {"-mode", "8n1"}, false, true, true},
        {"unknown mode skips the signals", {"-mode", "8E1"}, false, false, false},
        {"unknown mode with speed", {"-mode", "8E1", "-speed", "1200"}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialSetupSteps s = serial_setup_steps(scan(c.args));
        EXPECT_EQ(s.set_bit_rate, c.set_bit_rate);
        EXPECT_EQ(s.set_line, c.set_line);
        EXPECT_EQ(s.set_modem_control, c.set_modem_control);
    }
}

// COM and a number, in any case, means the serial port numbered one lower: "Com12" gives
// /dev/ttyS11. A name containing a slash is used unchanged, and anything else gets /dev/ in front,
// including COM names whose number is 0, absent, followed by other text or nine digits long.
TEST(SerialOptions, DevicePaths) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com2", "/dev/ttyS1"},
        {"Com12", "/dev/ttyS11"},
        {"COM0", "/dev/COM0"},     // no such COM port: a name under /dev
        {"COM", "/dev/COM"},
        {"COM1x", "/dev/COM1x"},
        {"COM123456789", "/dev/COM123456789"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"/tmp/pair/a", "/tmp/pair/a"},
        {"pts/3", "pts/3"},        // contains "/": a path as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra 16 bytes leave room for the "/dev/" prefix in front of the longest name.
        char path[serial_device_name_size + 16];
        ASSERT_EQ(serial_device_path(c.name, path, sizeof path), 1);
        EXPECT_STREQ(path, c.path);
    }
    // "ttyUSB0" and its NUL would just fit in 8 bytes, but "/dev/ttyUSB0" needs 13, so the size
    // check must count the prefix.
    char small[8];
    EXPECT_EQ(serial_device_path("ttyUSB0", small, sizeof small), 0);
    char path[serial_device_name_size + 16];
    EXPECT_EQ(serial_device_path(longest_name.c_str(), path, sizeof path), 1);
    EXPECT_EQ(std::string(path), "/dev/" + longest_name);
}

}  // namespace
