/*
 * Queries the state of an open serial device and turns it into the text of the status report.
 * serial_query_status fills a SerialStatus from the device, and serial_status_report formats such
 * a structure without touching the device. The tables pair each bit with its text, and the report
 * walks them in order, so their order is the order of the printed lines.
 */
#include <cstdio>
#include <string>

#include "link/serial_link.h"

namespace {

// The words carry their own punctuation and space, as the report joins them directly to the stop
// bits.
const char* parity_word(uint8_t parity) {
    switch (parity) {
    case serial_parity_none: return "non, ";
    case serial_parity_odd: return "odd, ";
    case serial_parity_even: return "even. ";
    default: return "???. ";
    }
}

// Takes a code, not a count: 1 means one and a half stop bits, and 2 means two.
const char* stop_bits_word(uint8_t stop_bits) {
    switch (stop_bits) {
    case 0: return "1 ";
    case 1: return "1.5 ";
    case 2: return "2 ";
    default: return "??? ";
    }
}

const char* on_off(unsigned bits, unsigned bit) { return (bits & bit) ? "ON" : "OFF"; }
const char* enabled(unsigned bits, unsigned bit) { return (bits & bit) ? "enabled" : "disabled"; }

struct FlagLine {
    const char* text;
    uint8_t bit;
};

constexpr FlagLine com_status_lines[] = {
    {"\tTX Waiting CTS\n", 0x01},
    {"\tTX Waiting DSR\n", 0x02},
    {"\tTX Waiting DCD\n", 0x04},
    {"\tTX Waiting, received XOFF\n", 0x08},
    {"\tTX Waiting, send XON\n", 0x10},
    {"\tSending BREAK\n", 0x20},
    {"\tWaiting Immediate TX\n", 0x40},
    {"\tWaiting DSR\n", 0x80},
};

constexpr FlagLine transmit_status_lines[] = {
    {"\tWrite req. in progress\n", 0x01},
    {"\tData in TX Queue\n", 0x02},
    {"\tData in TX Device\n", 0x04},
    {"\tImmdeiate TX Data\n", 0x08},
    {"\tXON Request\n", 0x10},
    {"\tXOFF Request\n", 0x20},
};

// Each format must hold exactly one %s, since append passes it to snprintf with a single string.
struct DcbFlagLine {
    const char* format;
    bool in_handshake;   // else in the flow and replacement flags
    uint8_t bit;
};

constexpr DcbFlagLine dcb_lines[] = {
    {"\tDTR Control         %s\n", true, 0x01},
    {"\tDTR Handshake       %s\n", true, 0x02},
    {"\tRTS Control         %s\n", false, 0x40},
    {"\tRTS Handshake       %s\n", false, 0x80},
    {"\tCTS Handshake       %s\n", true, 0x08},
    {"\tDSR Handshake       %s\n", true, 0x10},
    {"\tDCD Handshake       %s\n", true, 0x20},
    {"\tDSR Sensing         %s\n", true, 0x40},
    {"\tTX XON/XOFF Control %s\n", false, 0x01},
    {"\tRX XON/XOFF Control %s\n", false, 0x02},
    {"\tError Replacement   %s\n", false, 0x04},
    {"\tNULL Deletion       %s\n", false, 0x08},
    {"\tBreak Replacement   %s\n", false, 0x10},
};

// A line longer than 127 characters is cut to fit. The device name is added to the report directly
// and so has no such limit.
void append(std::string& out, const char* format, const char* value) {
    char line[128];
    std::snprintf(line, sizeof line, format, value);
    out += line;
}

}  // namespace

std::string serial_status_report(const char* device_name, const SerialStatus& s) {
    std::string out = "Current Communication Status for ";
    out += device_name;
    out += "\n";
    char line[128];
    std::snprintf(line, sizeof line, "%lu bps, %d bits data, ",
                  static_cast<unsigned long>(s.bit_rate), s.line.data_bits);
    out += line;
    out += "parity ";
    out += parity_word(s.line.parity);
    out += stop_bits_word(s.line.stop_bits);
    out += "stop bit\n";

    // The heading depends on the whole bytes, the lines below on single bits: a com_status of 0x21
    // prints the CTS and BREAK lines under it.
    if (s.com_status != 0 || s.transmit_status != 0) out += "Line Status\n";
    for (const FlagLine& f : com_status_lines) {
        if (s.com_status & f.bit) out += f.text;
    }
    for (const FlagLine& f : transmit_status_lines) {
        if (s.transmit_status & f.bit) out += f.text;
    }

    // The lines are tested one by one: a modem_input of 0x30 shows CTS and DSR ON, RING and DCD
    // OFF.
    out += "Modem Control Register\n\t";
    append(out, "DTR %s,", on_off(s.modem_output, 0x01));
    append(out, "RTS %s\n", on_off(s.modem_output, 0x02));
    out += "Modem Status Register\n\t";
    append(out, "CTS %s,", on_off(s.modem_input, 0x10));
    append(out, "DSR %s,", on_off(s.modem_input, 0x20));
    append(out, "RING %s,", on_off(s.modem_input, 0x40));
    append(out, "DCD %s\n", on_off(s.modem_input, 0x80));

    out += "Device Control Block\n";
    std::snprintf(line, sizeof line, "\tTX timeout %d, RX timeout %d\n", s.dcb.write_timeout,
                  s.dcb.read_timeout);
    out += line;
    for (const DcbFlagLine& f : dcb_lines) {
        // in_handshake picks the byte, since the same bit means different things in each: 0x01 is
        // DTR control in handshake but TX XON/XOFF in flow.
        append(out, f.format, enabled(f.in_handshake ? s.dcb.handshake : s.dcb.flow, f.bit));
    }
    append(out, "\tFlow Control        %s\n", serial_flow_word(s.dcb));
    return out;
}

int serial_query_status(SerialDevice* device, SerialStatus* status) {
    // Filled locally and copied out at the end, so a failed query leaves the caller's structure
    // unchanged. The || chain stops at the first failure and makes no further queries.
    SerialStatus s;
    if (!serial_query_bit_rate(device, &s.bit_rate) || !serial_query_line(device, &s.line) ||
        !serial_query_com_status(device, &s.com_status) ||
        !serial_query_transmit_status(device, &s.transmit_status) ||
        !serial_query_modem_output(device, &s.modem_output) ||
        !serial_query_modem_input(device, &s.modem_input) || !serial_get_dcb(device, &s.dcb)) {
        return 0;
    }
    *status = s;
    return 1;
}
