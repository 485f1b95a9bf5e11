// The device control block: the changes open makes to it, and how the
// device layer maps it and the line settings onto a terminal device.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "link/serial_link.h"
#include "platform/serial_device.h"
#include "tests/unit/pty_pair.h"

namespace {

// Takes the values in the order the fields are set below, so that a whole block fits on one line
// of a case table.
SerialDcb make_dcb(uint16_t wt, uint16_t rt, uint8_t hs, uint8_t flow, uint8_t to, uint8_t err,
                   uint8_t brk, uint8_t xon, uint8_t xoff, uint8_t extra) {
    SerialDcb d;
    d.write_timeout = wt;
    d.read_timeout = rt;
    d.handshake = hs;
    d.flow = flow;
    d.timeout_flags = to;
    d.error_char = err;
    d.break_char = brk;
    d.xon_char = xon;
    d.xoff_char = xoff;
    d.extra = extra;
    return d;
}

// Compares field by field, so a failure names the field that differs.
void expect_same(const SerialDcb& got, const SerialDcb& want) {
    EXPECT_EQ(got.write_timeout, want.write_timeout);
    EXPECT_EQ(got.read_timeout, want.read_timeout);
    EXPECT_EQ(got.handshake, want.handshake);
    EXPECT_EQ(got.flow, want.flow);
    EXPECT_EQ(got.timeout_flags, want.timeout_flags);
    EXPECT_EQ(got.error_char, want.error_char);
    EXPECT_EQ(got.break_char, want.break_char);
    EXPECT_EQ(got.xon_char, want.xon_char);
    EXPECT_EQ(got.xoff_char, want.xoff_char);
    EXPECT_EQ(got.extra, want.extra);
}

// In every case the handshake byte becomes (old & 0x84) | 0x01, the flow byte (old & 0x20) | 0x40
// and the time-out byte (old & 0xF8) | 0x04, while the two timeouts become 5 and 100 whatever they
// were. Handshake 0x06 keeps 0x04 and gains 0x01, giving 0x05; time-out byte 0x0A keeps 0x08 and
// gains 0x04, giving 0x0C.
TEST(SerialDcbChange, OpenSetsTimeoutsAndClearsHandshakes) {
    struct Case {
        const char* what;
        SerialDcb before;
        SerialDcb after;
    };
    const Case cases[] = {
        {"all clear", make_dcb(0, 0, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0),
         make_dcb(5, 100, 0x01, 0x40, 0x04, 0, 0, 0, 0, 0)},
        // Bits 2 and 7 of the handshake byte, bit 5 of the flow byte and
        // bits 3 to 7 of the time-out byte survive; the characters too.
        {"all set", make_dcb(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF),
         make_dcb(5, 100, 0x85, 0x60, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF)},
        {"handshakes and XON/XOFF on",
         make_dcb(6000, 6000, 0x7A, 0x9F, 0x03, 0x3F, 0x00, 0x11, 0x13, 0x00),
         make_dcb(5, 100, 0x01, 0x40, 0x04, 0x3F, 0x00, 0x11, 0x13, 0x00)},
        {"DTR handshake mode becomes DTR on", make_dcb(1, 2, 0x06, 0x20, 0x0A, 1, 2, 3, 4, 5),
         make_dcb(5, 100, 0x05, 0x60, 0x0C, 1, 2, 3, 4, 5)},
        {"RTS toggling becomes RTS on", make_dcb(1, 2, 0x80, 0xC0, 0xF2, 9, 8, 7, 6, 5),
         make_dcb(5, 100, 0x81, 0x40, 0xF4, 9, 8, 7, 6, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // serial_adjust_dcb changes the block in place, so it works on a copy of the constant
        // case.
        SerialDcb d = c.before;
        serial_adjust_dcb(&d);
        expect_same(d, c.after);
    }
}

// The device layer on a pty: the test keeps its own descriptor on the slave
// (opened before the exclusive open) to look at the termios settings.
class SerialDeviceOnPty : public testing::Test {
protected:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. The settings read here
    // are the ones a test puts back between its rounds.
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        probe = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(probe, 0);
        ASSERT_EQ(tcgetattr(probe, &initial), 0);
    }
    // Runs after a failed set-up or a failed test as well, so device may still be null and probe
    // still -1. The ControlBlockMapsOntoTermios test also leaves device null, having closed it
    // itself.
    void TearDown() override {
        serial_close(device);
        if (probe >= 0) ::close(probe);
    }
    void open_device() {
        device = serial_open(pty.path().c_str());
        ASSERT_NE(device, nullptr);
    }
    // Terminal settings belong to the terminal, not to a descriptor, so the probe sees what the
    // device layer set through its own. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    termios now() {
        termios t{};
        EXPECT_EQ(tcgetattr(probe, &t), 0);
        return t;
    }

    PtyPair pty;
    int probe = -1;
    termios initial{};
    SerialDevice* device = nullptr;
};

// Follows one port through its whole life: settings left by someone else, open, read the block,
// adjust it, write it, read it again, close. The two cases differ in HUPCL and the stop bits,
// which must come through unchanged.
TEST_F(SerialDeviceOnPty, ControlBlockMapsOntoTermios) {
    struct Case {
        const char* what;
        bool hupcl;
        bool two_stop_bits;   // a line setting a pty keeps
    };
    const Case cases[] = {{"HUPCL on, 8N1", true, false}, {"HUPCL off, 8N2", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A port left with every kind of flow control and line processing on.
        termios t = initial;
        t.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP | BRKINT | INLCR;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        t.c_cflag |= CRTSCTS;
        // Clears the bits the case chooses before setting them, so nothing from the initial
        // settings slips in. CLOCAL is cleared as well, so that finding it set later proves that
        // serial_set_dcb set it.
        t.c_cflag &= ~(CLOCAL | HUPCL | CSTOPB);
        t.c_cflag |= c.hupcl ? HUPCL : 0;
        t.c_cflag |= c.two_stop_bits ? CSTOPB : 0;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
        // Has to come before the open: these are the settings the device layer finds, and the ones
        // it must put back on closing.
        ASSERT_EQ(tcsetattr(probe, TCSANOW, &t), 0);
        open_device();

        // The block read after opening still describes the port as it was found: CRTSCTS shows as
        // CTS output and RTS handshaking, the clear CLOCAL as DCD output, and VSTART and VSTOP as
        // the XON and XOFF characters.
        SerialDcb d;
        ASSERT_EQ(serial_get_dcb(device, &d), 1);
        EXPECT_EQ(d.handshake & (dcb_cts_output | dcb_dcd_output), dcb_cts_output | dcb_dcd_output);
        EXPECT_EQ(d.flow & (dcb_tx_xon_xoff | dcb_rx_xon_xoff), dcb_tx_xon_xoff | dcb_rx_xon_xoff);
        EXPECT_EQ(d.flow & dcb_rts_mode_mask, dcb_rts_handshake);
        EXPECT_EQ(d.xon_char, 0x11);
        EXPECT_EQ(d.xoff_char, 0x13);

        // Adjusting only changes the block in memory; the terminal follows when serial_set_dcb
        // writes it.
        serial_adjust_dcb(&d);
        ASSERT_EQ(serial_set_dcb(device, d), 1);
        termios after = now();
        EXPECT_EQ(after.c_cflag & CRTSCTS, 0u);
        EXPECT_NE(after.c_cflag & CLOCAL, 0u);
        EXPECT_NE(after.c_cflag & CREAD, 0u);
        EXPECT_EQ(after.c_cflag & HUPCL, c.hupcl ? static_cast<tcflag_t>(HUPCL) : 0u);
        // Compared with t and not with the initial settings, because the stop bits depend on the
        // case.
        EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB), t.c_cflag & (CSIZE | PARENB | CSTOPB));
        EXPECT_EQ(after.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | BRKINT | INLCR), 0u);
        EXPECT_EQ(after.c_oflag & OPOST, 0u);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // With these two values a blocking read waits for one byte and has no timer. The block's
        // read timeout of 100 is not turned into VTIME.
        EXPECT_EQ(after.c_cc[VMIN], 1);
        EXPECT_EQ(after.c_cc[VTIME], 0);

        // The timeouts, 5 and 100 after the adjustment, must come back too, although VMIN and
        // VTIME above do not carry them.
        SerialDcb back;
        ASSERT_EQ(serial_get_dcb(device, &back), 1);
        expect_same(back, d);

        serial_close(device);
        // Keeps TearDown from closing the device a second time.
        device = nullptr;
        // Closing puts the port back as it was found.
        termios restored = now();
        EXPECT_EQ(restored.c_iflag, t.c_iflag);
        EXPECT_EQ(restored.c_lflag, t.c_lflag);
        EXPECT_EQ(restored.c_cflag, t.c_cflag);
        // Gives the next round the same starting point, with the HUPCL and stop bits of this one
        // gone.
        ASSERT_EQ(tcsetattr(probe, TCSANOW, &initial), 0);
    }
}

// A block with one flag that cannot be mapped must be refused as a whole: the call returns 0, the
// terminal's local and input flags stay, and no other field of the block is taken over.
TEST_F(SerialDeviceOnPty, FlagsWithoutTermiosMeaningAreRefused) {
    struct Case {
        const char* what;
        uint8_t handshake_or;
        uint8_t flow_or;
    };
    const Case cases[] = {
        {"DTR input handshake", dcb_dtr_handshake, 0},
        {"DSR output handshake", dcb_dsr_output, 0},
        {"DSR sensing", dcb_dsr_sensing, 0},
        {"error replacement", 0, dcb_error_replacement},
        {"NUL deletion", 0, dcb_null_deletion},
        {"break replacement", 0, dcb_break_replacement},
        {"RTS toggling", 0, dcb_rts_mode_mask},
    };
    open_device();
    SerialDcb good;
    ASSERT_EQ(serial_get_dcb(device, &good), 1);
    // Starting from an adjusted block with its handshakes cleared leaves the flag added by each
    // case as the only reason for a refusal.
    serial_adjust_dcb(&good);
    termios before = now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialDcb d = good;
        d.handshake |= c.handshake_or;
        d.flow |= c.flow_or;
        // Serves as a marker. The adjusted block has a read timeout of 100, so reading back 7
        // would mean that part of a refused block was stored.
        d.read_timeout = 7;
        EXPECT_EQ(serial_set_dcb(device, d), 0);
        termios after = now();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        SerialDcb back;
        ASSERT_EQ(serial_get_dcb(device, &back), 1);
        EXPECT_NE(back.read_timeout, 7);
    }
    // The control lines, CTS/RTS handshaking and XON/XOFF are taken.
    SerialDcb d = good;
    // The RTS mode bits stay as serial_adjust_dcb left them, yet CRTSCTS is expected: asking for
    // CTS output is enough to turn it on. Asking for DCD output clears CLOCAL.
    d.handshake |= dcb_cts_output | dcb_dcd_output;
    d.flow |= dcb_tx_xon_xoff | dcb_rx_xon_xoff;
    ASSERT_EQ(serial_set_dcb(device, d), 1);
    termios t = now();
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
}

struct LineCase {
    SerialLineControl line;
    bool ok;
    // Checked only where ok is true; the refused rows hold 0.
    tcflag_t cflag;   // size, parity and stop-bit flags
};

// Stop bits are coded: 0 is one stop bit and 2 is two. With CMSPAR set, PARODD chooses mark parity
// and its absence space parity. Seven bits, even parity and code 2 therefore give CS7 | PARENB |
// CSTOPB. The refused rows have data bits on either side of 5 to 8, a parity value of 5, and
// stop-bit codes 1 and 3.
const LineCase line_cases[] = {
    {{7, serial_parity_even, 0, 0}, true, CS7 | PARENB},
    {{7, serial_parity_even, 2, 0}, true, CS7 | PARENB | CSTOPB},
    {{7, serial_parity_odd, 0, 0}, true, CS7 | PARENB | PARODD},
    {{7, serial_parity_odd, 2, 0}, true, CS7 | PARENB | PARODD | CSTOPB},
    {{8, serial_parity_none, 0, 0}, true, CS8},
    {{8, serial_parity_none, 2, 0}, true, CS8 | CSTOPB},
    {{5, serial_parity_mark, 0, 0}, true, CS5 | PARENB | PARODD | CMSPAR},
    {{6, serial_parity_space, 2, 0}, true, CS6 | PARENB | CMSPAR | CSTOPB},
    {{9, serial_parity_none, 0, 0}, false, 0},
    {{4, serial_parity_none, 0, 0}, false, 0},
    {{8, 5, 0, 0}, false, 0},
    {{8, serial_parity_none, 1, 0}, false, 0},   // 1.5 stop bits
    {{8, serial_parity_none, 3, 0}, false, 0},
};

// Labels a case by its raw numbers, so refused values can be shown too: {8, 5, 0, 0} becomes
// "8/5/0".
std::string line_name(const SerialLineControl& l) {
    return std::to_string(l.data_bits) + "/" + std::to_string(l.parity) + "/" +
           std::to_string(l.stop_bits);
}

TEST(SerialLineFlags, MapBothWays) {
    // Splits the flag word in two: the bits inside the mask must match the case, those outside
    // must not move.
    constexpr tcflag_t line_bits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(line_name(c.line));
        // Flags outside the line's own stay as they were.
        const unsigned before = CS8 | PARENB | CLOCAL | CREAD | HUPCL | B9600;
        // Starts with CS8 and PARENB set, so a case for 7 bits or without parity passes only if
        // old bits are cleared as well as new ones set.
        unsigned cflag = before;
        ASSERT_EQ(serial_line_to_cflag(c.line, &cflag), c.ok ? 1 : 0);
        if (!c.ok) {
            // A refused line must leave the flag word untouched, not half converted.
            EXPECT_EQ(cflag, before);
            continue;
        }
        EXPECT_EQ(cflag & line_bits, c.cflag);
        EXPECT_EQ(cflag & ~line_bits, before & ~line_bits);
        SerialLineControl back = serial_line_from_cflag(cflag);
        EXPECT_EQ(back.data_bits, c.line.data_bits);
        EXPECT_EQ(back.parity, c.line.parity);
        EXPECT_EQ(back.stop_bits, c.line.stop_bits);
    }
}

// A pty keeps 8 bits without parity whatever it is told; the layer still
// checks what it is asked for.
TEST_F(SerialDeviceOnPty, LineSettingsCheckedOnPty) {
    open_device();
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(line_name(c.line));
        EXPECT_EQ(serial_set_line(device, c.line), c.ok ? 1 : 0);
        SerialLineControl got;
        ASSERT_EQ(serial_query_line(device, &got), 1);
        // Because the pty changes the size and parity, only the return value above shows whether
        // the request was accepted. The stop bits are not compared, since a pty keeps those and
        // they vary with the case.
        EXPECT_EQ(got.data_bits, 8);
        EXPECT_EQ(got.parity, serial_parity_none);
    }
}

TEST_F(SerialDeviceOnPty, EveryTermiosRateIsSetExactly) {
    const uint32_t rates[] = {50,      75,      110,     134,     150,     200,     300,    600,
                              1200,    1800,    2400,    4800,    9600,    19200,   38400,  57600,
                              115200,  230400,  460800,  500000,  576000,  921600,  1000000,
                              1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    open_device();
    for (uint32_t rate : rates) {
        SCOPED_TRACE(rate);
        // Reading the rate back catches one that is accepted but rounded to a neighbour.
        EXPECT_EQ(serial_set_bit_rate(device, rate), 1);
        uint32_t got = 0;
        ASSERT_EQ(serial_query_bit_rate(device, &got), 1);
        EXPECT_EQ(got, rate);
    }
    // Rates termios does not offer, and 0, which would hang the line up.
    const uint32_t refused[] = {0, 12345, 9601, 4000001, 0xFFFFFFFF};
    // Sets a known rate first, so the loop can show that a refusal leaves it in force. 9601 must
    // not be rounded to 9600, and 4000001 is just past the highest rate accepted above.
    ASSERT_EQ(serial_set_bit_rate(device, 9600), 1);
    for (uint32_t rate : refused) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(serial_set_bit_rate(device, rate), 0);
        uint32_t got = 0;
        ASSERT_EQ(serial_query_bit_rate(device, &got), 1);
        EXPECT_EQ(got, 9600u);
    }
}

TEST_F(SerialDeviceOnPty, BreakStateAndModemLinesWithoutHardware) {
    open_device();
    SerialLineControl line;
    ASSERT_EQ(serial_break_on(device), 1);
    ASSERT_EQ(serial_query_line(device, &line), 1);
    // The break state is reported through the line query, so it must follow both the on and the
    // off call.
    EXPECT_EQ(line.transmitting_break, 1);
    ASSERT_EQ(serial_break_off(device), 1);
    ASSERT_EQ(serial_query_line(device, &line), 1);
    EXPECT_EQ(line.transmitting_break, 0);

    // A pty has no modem lines: raising them is no error and they read as 0.
    EXPECT_EQ(serial_set_modem_control(device, modem_out_dtr | modem_out_rts, 0xFF), 1);
    // Starting at 0xFF makes the checks for 0 fail if a query returns 1 without writing its
    // result.
    uint8_t out = 0xFF, in = 0xFF, com = 0xFF, tx = 0xFF;
    ASSERT_EQ(serial_query_modem_output(device, &out), 1);
    ASSERT_EQ(serial_query_modem_input(device, &in), 1);
    ASSERT_EQ(serial_query_com_status(device, &com), 1);
    ASSERT_EQ(serial_query_transmit_status(device, &tx), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(com, 0);
    EXPECT_EQ(tx, 0);
}

}  // namespace
