// The serial status report, for given query results and from a real device.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>

#include "link/serial_link.h"
#include "platform/console.h"
#include "tests/unit/pty_pair.h"
#include "tests/unit/support.h"

namespace {

// What the queries give right after open on a port at 9600 8N1.
SerialStatus after_open() {
    // Fields not set here keep the defaults of SerialStatus. The two line status bytes must come
    // out with no bit set, or the whole-report test would get a Line Status section it does not
    // expect.
    SerialStatus s;
    s.bit_rate = 9600;
    // The third member is a code, not a count of stop bits: 0 is shown as "1 stop bit", 1 as "1.5"
    // and 2 as "2".
    s.line = {8, serial_parity_none, 0, 0};
    s.modem_output = modem_out_dtr | modem_out_rts;
    s.modem_input = modem_in_cts | modem_in_dsr | modem_in_dcd;
    s.dcb.write_timeout = 5;
    s.dcb.read_timeout = 100;
    s.dcb.handshake = dcb_dtr_on;
    s.dcb.flow = dcb_rts_on;
    // None of the expected reports below has a line for these flags.
    s.dcb.timeout_flags = dcb_read_wait_something;
    return s;
}

// Formats in the order the report prints them, each with one %s for the state. The order matters
// twice: other tests build the expected text by walking the array, and they pick lines by index (0
// is DTR Control, 2 is RTS Control). The Flow Control line is not here because it ends in a word
// of its own instead of enabled or disabled.
const char* const dcb_flag_lines[] = {
    "\tDTR Control         %s\n", "\tDTR Handshake       %s\n", "\tRTS Control         %s\n",
    "\tRTS Handshake       %s\n", "\tCTS Handshake       %s\n", "\tDSR Handshake       %s\n",
    "\tDCD Handshake       %s\n", "\tDSR Sensing         %s\n", "\tTX XON/XOFF Control %s\n",
    "\tRX XON/XOFF Control %s\n", "\tError Replacement   %s\n", "\tNULL Deletion       %s\n",
    "\tBreak Replacement   %s\n",
};

// The format must hold exactly one %s. A result over 79 characters would be cut by snprintf
// without notice; the longest line from dcb_flag_lines is 30 characters.
std::string flag_line(const char* format, const char* state) {
    char line[80];
    std::snprintf(line, sizeof line, format, state);
    return line;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty part would match at each position and once at the end, so callers must
// not pass one.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Compares the complete text byte for byte, which fixes the order of the sections, the tabs and
// padding, and the newline at the end. The other tests check pieces and lean on this one for the
// whole.
TEST(SerialStatusReport, WholeReportAfterOpen) {
    const std::string want =
        "Current Communication Status for ttyUSB0\n"
        "9600 bps, 8 bits data, parity non, 1 stop bit\n"
        "Modem Control Register\n"
        "\tDTR ON,RTS ON\n"
        "Modem Status Register\n"
        "\tCTS ON,DSR ON,RING OFF,DCD ON\n"
        "Device Control Block\n"
        "\tTX timeout 5, RX timeout 100\n"
        "\tDTR Control         enabled\n"
        "\tDTR Handshake       disabled\n"
        "\tRTS Control         enabled\n"
        "\tRTS Handshake       disabled\n"
        "\tCTS Handshake       disabled\n"
        "\tDSR Handshake       disabled\n"
        "\tDCD Handshake       disabled\n"
        "\tDSR Sensing         disabled\n"
        "\tTX XON/XOFF Control disabled\n"
        "\tRX XON/XOFF Control disabled\n"
        "\tError Replacement   disabled\n"
        "\tNULL Deletion       disabled\n"
        "\tBreak Replacement   disabled\n"
        "\tFlow Control        none\n";
    EXPECT_EQ(serial_status_report("ttyUSB0", after_open()), want);
}

// The last line names the flow control as -flow does; the bits that make it
// are those the handshake and XON/XOFF lines above it show.
TEST(SerialStatusReport, FlowControlLine) {
    struct Case {
        const char* what;
        uint8_t handshake;
        uint8_t flow;
        const char* word;
    };
    // Either CTS output or RTS handshake is enough for "rtscts", and either XON/XOFF direction is
    // enough for "xonxoff". With both kinds the words stand in that order with one blank between,
    // and with neither the word is "none".
    const Case cases[] = {
        {"after open", dcb_dtr_on, dcb_rts_on, "none"},
        {"CTS output alone", dcb_dtr_on | dcb_cts_output, dcb_rts_on, "rtscts"},
        {"RTS handshake alone", dcb_dtr_on, dcb_rts_handshake, "rtscts"},
        {"both, as termios reads back", dcb_dtr_on | dcb_cts_output, dcb_rts_handshake, "rtscts"},
        {"RTS on is no handshake", dcb_dtr_on, dcb_rts_on | dcb_full_duplex, "none"},
        {"TX XON/XOFF", dcb_dtr_on, dcb_rts_on | dcb_tx_xon_xoff, "xonxoff"},
        {"RX XON/XOFF", dcb_dtr_on, dcb_rts_on | dcb_rx_xon_xoff, "xonxoff"},
        {"both kinds", dcb_cts_output, dcb_tx_xon_xoff | dcb_rx_xon_xoff, "rtscts xonxoff"},
        {"DCD handshake is no flow control", dcb_dtr_on | dcb_dcd_output, dcb_rts_on, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialStatus s = after_open();
        s.dcb.handshake = c.handshake;
        s.dcb.flow = c.flow;
        const std::string report = serial_status_report("COM1", s);
        // The line before is part of the match, so the test also shows that Flow Control follows
        // Break Replacement directly and that nothing comes after it.
        const std::string last = std::string("\tBreak Replacement   disabled\n") +
                                 "\tFlow Control        " + c.word + "\n";
        // Must come before the subtraction below: with a report shorter than the expected ending,
        // the unsigned difference would wrap and substr would throw.
        ASSERT_GE(report.size(), last.size());
        EXPECT_EQ(report.substr(report.size() - last.size()), last);
        EXPECT_EQ(count_of(report, "Flow Control"), 1u);
    }
}

// What -flow does to the control block open has made.
TEST(SerialFlowChoice, AppliedToTheOpenedControlBlock) {
    struct Case {
        SerialFlow flow;
        uint8_t handshake;
        uint8_t flow_bits;
        uint8_t xon;
        uint8_t xoff;
        const char* word;
    };
    // All cases start from the same used control block, so the "none" row shows what open alone
    // makes of it. For rtscts the RTS handshake bit replaces RTS on instead of joining it. Only
    // xonxoff changes the two characters, from 0x51 and 0x53 to 0x11 and 0x13.
    const Case cases[] = {
        {SerialFlow::none, dcb_dtr_on, dcb_rts_on, 0x51, 0x53, "none"},
        {SerialFlow::rtscts, dcb_dtr_on | dcb_cts_output, dcb_rts_handshake, 0x51, 0x53, "rtscts"},
        {SerialFlow::xonxoff, dcb_dtr_on, dcb_rts_on | dcb_tx_xon_xoff | dcb_rx_xon_xoff, 0x11,
         0x13, "xonxoff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        SerialDcb dcb;
        // Flow control the device had before: open takes it away first.
        dcb.handshake = dcb_cts_output | dcb_dtr_handshake;
        dcb.flow = dcb_tx_xon_xoff | dcb_rts_handshake;
        dcb.xon_char = 0x51;   // what the device had: kept unless XON/XOFF is chosen
        dcb.xoff_char = 0x53;
        // The order matters: this call clears the old flow control and sets the base state, then
        // the choice goes on top. The other way round the choice would be cleared again.
        serial_adjust_dcb(&dcb);
        serial_apply_flow(c.flow, &dcb);
        EXPECT_EQ(dcb.handshake, c.handshake);
        EXPECT_EQ(dcb.flow, c.flow_bits);
        EXPECT_EQ(dcb.xon_char, c.xon);
        EXPECT_EQ(dcb.xoff_char, c.xoff);
        // Closes the circle: the word is worked out from the bits alone and must name the choice
        // that set them.
        EXPECT_STREQ(serial_flow_word(dcb), c.word);
    }
}

TEST(SerialStatusReport, FirstLineWords) {
    struct Case {
        uint32_t rate;
        SerialLineControl line;
        const char* second_line;
    };
    const Case cases[] = {
        {9600, {8, 0, 0, 0}, "9600 bps, 8 bits data, parity non, 1 stop bit\n"},
        {300, {7, 1, 2, 0}, "300 bps, 7 bits data, parity odd, 2 stop bit\n"},
        {2400, {7, 2, 0, 0}, "2400 bps, 7 bits data, parity even. 1 stop bit\n"},
        {110, {5, 3, 1, 0}, "110 bps, 5 bits data, parity ???. 1.5 stop bit\n"},
        {50, {6, 4, 3, 0}, "50 bps, 6 bits data, parity ???. ??? stop bit\n"},
        {115200, {8, 200, 255, 1}, "115200 bps, 8 bits data, parity ???. ??? stop bit\n"},
        {0, {8, 0, 0, 0}, "0 bps, 8 bits data, parity non, 1 stop bit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second_line);
        SerialStatus s = after_open();
        s.bit_rate = c.rate;
        s.line = c.line;
        std::string report = serial_status_report("COM1", s);
        // Cutting at the modem heading also proves that no Line Status section stands between. If
        // the heading were missing, find would give npos, the whole report would be compared, and
        // the check would fail.
        EXPECT_EQ(report.substr(0, report.find("Modem Control")),
                  std::string("Current Communication Status for COM1\n") + c.second_line);
    }
}

TEST(SerialStatusReport, LineStatusOnlyWithABitSet) {
    struct Case {
        uint8_t com;
        uint8_t tx;
        const char* line;   // nullptr: no "Line Status" at all
    };
    // One bit at a time: the eight bits of the first byte and the low six of the second each have
    // a line. The case without bits expects the plain report.
    const Case cases[] = {
        {0x00, 0x00, nullptr},
        {0x01, 0x00, "\tTX Waiting CTS\n"},
        {0x02, 0x00, "\tTX Waiting DSR\n"},
        {0x04, 0x00, "\tTX Waiting DCD\n"},
        {0x08, 0x00, "\tTX Waiting, received XOFF\n"},
        {0x10, 0x00, "\tTX Waiting, send XON\n"},
        {0x20, 0x00, "\tSending BREAK\n"},
        {0x40, 0x00, "\tWaiting Immediate TX\n"},
        {0x80, 0x00, "\tWaiting DSR\n"},
        {0x00, 0x01, "\tWrite req. in progress\n"},
        {0x00, 0x02, "\tData in TX Queue\n"},
        {0x00, 0x04, "\tData in TX Device\n"},
        {0x00, 0x08, "\tImmdeiate TX Data\n"},
        {0x00, 0x10, "\tXON Request\n"},
        {0x00, 0x20, "\tXOFF Request\n"},
        {0x00, 0xC0, ""},   // bits without a line still bring the heading
    };
    const SerialStatus base = after_open();
    const std::string plain = serial_status_report("COM1", base);
    // The section belongs right before this heading. Each expected text is a copy of the plain
    // report with the section inserted here, so for 0x20 in the first byte "Line Status" and
    // "Sending BREAK" come just ahead of the modem lines, and everything else must stay the same.
    const size_t heading_at = plain.find("Modem Control Register\n");
    for (const Case& c : cases) {
        // The casts make the trace show numbers; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(c.com) << "/" << int(c.tx));
        SerialStatus s = base;
        s.com_status = c.com;
        s.transmit_status = c.tx;
        std::string report = serial_status_report("COM1", s);
        std::string expected = plain;
        if (c.line != nullptr) expected.insert(heading_at, std::string("Line Status\n") + c.line);
        EXPECT_EQ(report, expected);
    }
    // All bits: every line once, in table order.
    SerialStatus s = base;
    s.com_status = 0xFF;
    // Leaves out 0xC0, the two bits that have no line.
    s.transmit_status = 0x3F;
    std::string report = serial_status_report("COM1", s);
    size_t at = report.find("Line Status\n");
    ASSERT_NE(at, std::string::npos);
    for (const Case& c : cases) {
        // The null test has to come first, as the second half reads through the pointer. The empty
        // text is skipped because it would match everywhere.
        if (c.line == nullptr || *c.line == '\0') continue;
        // Each search starts at the line found before, so a line printed out of table order is not
        // found. The leading tab keeps "Waiting DSR" from matching inside "TX Waiting DSR".
        size_t next = report.find(c.line, at);
        ASSERT_NE(next, std::string::npos) << c.line;
        EXPECT_EQ(count_of(report, c.line), 1u) << c.line;
        at = next;
    }
}

TEST(SerialStatusReport, ModemSignalLines) {
    struct Case {
        uint8_t out;
        uint8_t in;
        const char* control;
        const char* status;
    };
    // In the output byte 0x01 is DTR and 0x02 is RTS; in the input byte 0x10 is CTS, 0x20 DSR,
    // 0x40 RING and 0x80 DCD. The rows with 0xFC and 0x8F set the remaining bits as well, which
    // must change nothing: 0x8F shows DCD alone.
    const Case cases[] = {
        {0x00, 0x00, "\tDTR OFF,RTS OFF\n", "\tCTS OFF,DSR OFF,RING OFF,DCD OFF\n"},
        {0x01, 0x10, "\tDTR ON,RTS OFF\n", "\tCTS ON,DSR OFF,RING OFF,DCD OFF\n"},
        {0x02, 0x20, "\tDTR OFF,RTS ON\n", "\tCTS OFF,DSR ON,RING OFF,DCD OFF\n"},
        {0xFC, 0x40, "\tDTR OFF,RTS OFF\n", "\tCTS OFF,DSR OFF,RING ON,DCD OFF\n"},
        {0x03, 0x8F, "\tDTR ON,RTS ON\n", "\tCTS OFF,DSR OFF,RING OFF,DCD ON\n"},
        {0xFF, 0xFF, "\tDTR ON,RTS ON\n", "\tCTS ON,DSR ON,RING ON,DCD ON\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.out) << "/" << int(c.in));
        SerialStatus s = after_open();
        s.modem_output = c.out;
        s.modem_input = c.in;
        std::string report = serial_status_report("COM1", s);
        // Searching for the headings and lines as one string shows that the two sections follow
        // each other with nothing in between.
        EXPECT_NE(report.find(std::string("Modem Control Register\n") + c.control +
                              "Modem Status Register\n" + c.status + "Device Control Block\n"),
                  std::string::npos)
            << report;
    }
}

TEST(SerialStatusReport, EachControlBlockFlagHasItsLine) {
    struct Case {
        bool in_handshake;
        uint8_t bit;
        size_t line;   // index into dcb_flag_lines
    };
    // Each row names the byte, the single bit set in it and the one line that must then read
    // enabled. The row {false, 0x80, 3} is bit 0x80 of the flow byte, shown as RTS Handshake.
    const Case cases[] = {
        {true, 0x01, 0},  {true, 0x02, 1},  {false, 0x40, 2},  {false, 0x80, 3}, {true, 0x08, 4},
        {true, 0x10, 5},  {true, 0x20, 6},  {true, 0x40, 7},   {false, 0x01, 8}, {false, 0x02, 9},
        {false, 0x04, 10}, {false, 0x08, 11}, {false, 0x10, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dcb_flag_lines[c.line]);
        SerialStatus s = after_open();
        // Both bytes are overwritten, so the DTR and RTS bits from after_open are gone and exactly
        // one flag line can be enabled.
        s.dcb.handshake = c.in_handshake ? c.bit : 0;
        s.dcb.flow = c.in_handshake ? 0 : c.bit;
        s.dcb.write_timeout = 600;
        // The largest 16-bit value must be printed unsigned. Two different timeouts also show up a
        // swap of TX and RX.
        s.dcb.read_timeout = 65535;
        std::string report = serial_status_report("COM1", s);
        std::string want = "Device Control Block\n\tTX timeout 600, RX timeout 65535\n";
        for (size_t i = 0; i < std::size(dcb_flag_lines); ++i) {
            want += flag_line(dcb_flag_lines[i], i == c.line ? "enabled" : "disabled");
        }
        // The RTS/CTS and XON/XOFF bits name the flow control on the last line.
        const char* flow = c.line == 3 || c.line == 4   ? "rtscts"
                           : c.line == 8 || c.line == 9 ? "xonxoff"
                                                        : "none";
        want += flag_line("\tFlow Control        %s\n", flow);
        ASSERT_GE(report.size(), want.size());
        EXPECT_EQ(report.substr(report.size() - want.size()), want);
    }
    // Bits 2 and 7 of the handshake byte and bit 5 of the flow byte show nowhere.
    SerialStatus s = after_open();
    // These values replace the DTR and RTS bits of after_open, so no flag line may read enabled.
    // The count is not misled by "disabled", which does not contain that word.
    s.dcb.handshake = 0x84;
    s.dcb.flow = 0x20;
    EXPECT_EQ(count_of(serial_status_report("COM1", s), "enabled"), 0u);
}

// The report of a real device goes to the console.
class SerialStatusOnPty : public testing::Test {
protected:
    void SetUp() override {
        // Must run before a test shows the status, since the tests read the report back from the
        // memory console.
        use_memory_screen();
        ASSERT_TRUE(pty.ok());
    }
    // The link is a shared object, so it is closed here even when a test stops early or is
    // skipped; otherwise the next test would find it open. This runs before the pty member is
    // destroyed.
    void TearDown() override { serial_link.close(); }
    PtyPair pty;
};

TEST_F(SerialStatusOnPty, ReportAfterDefaultOpen) {
    ASSERT_EQ(open_link_with(serial_link, {"-port", pty.path()}), 1);
    serial_link.show_status();
    std::string out = memconsole::console_output();
    EXPECT_NE(out.find("Current Communication Status for " + pty.path() + "\n"), std::string::npos)
        << out;
    // The search starts after the rate, because no -speed is given and the rate is not what this
    // test checks.
    EXPECT_NE(out.find("bps, 8 bits data, parity non, 1 stop bit\nModem Control Register\n"),
              std::string::npos)
        << out;
    std::string dcb = "Device Control Block\n\tTX timeout 5, RX timeout 100\n";
    for (size_t i = 0; i < std::size(dcb_flag_lines); ++i) {
        // After a default open only DTR Control (0) and RTS Control (2) are enabled, the same
        // state after_open describes.
        dcb += flag_line(dcb_flag_lines[i], i == 0 || i == 2 ? "enabled" : "disabled");
    }
    EXPECT_NE(out.find(dcb), std::string::npos) << out;
    // The report lands in the console picture too.
    bool seen = false;
    for (int row = 0; row < 25; ++row) {
        // The searched text has to stand within one row, as each row is read by itself.
        if (memconsole::row_text(row).find("TX timeout 5, RX timeout 100") != std::string::npos) {
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(SerialStatusOnPty, NothingWhenTheDeviceIsGone) {
    ASSERT_EQ(open_link_with(serial_link, {"-port", pty.path(), "-speed", "1200"}), 1);
    // Hanging the line up from another descriptor, as a pulled USB adapter
    // does, makes the queries fail.
    int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The link holds the device exclusively, so without root this open fails and the test is
    // skipped, not failed.
    if (other < 0) GTEST_SKIP() << "a second open of a held device needs root";
    if (ioctl(other, TIOCVHANGUP) != 0) {
        ::close(other);
        // GTEST_SKIP returns from the test, so the descriptor has to be closed before it.
        GTEST_SKIP() << "hanging up a pty needs CAP_SYS_ADMIN";
    }
    ::close(other);
    // Taken after the open and the hang-up, so anything already printed is not counted against
    // show_status.
    const std::string before = memconsole::console_output();
    serial_link.show_status();
    EXPECT_EQ(memconsole::console_output(), before);
}

}  // namespace
