// Serial device layer: opening a serial device for exclusive use, its device
// control block, reads with a time-out, writes, BREAK, modem control and the
// status queries. On Linux it sits on termios.
#pragma once
#include <cstdint>

// Device control block: time-outs and handshake flags as one record, read
// from the device, changed and written back.
struct SerialDcb {
    uint16_t write_timeout = 0;   // hundredths of a second
    uint16_t read_timeout = 0;    // hundredths of a second
    uint8_t handshake = 0;        // dcb_dtr_*, dcb_cts_output, dcb_dsr_*, dcb_dcd_output
    uint8_t flow = 0;             // dcb_*_xon_xoff, replacements, dcb_rts_*
    uint8_t timeout_flags = 0;    // dcb_write_infinite, dcb_read_*
    uint8_t error_char = 0;       // replaces bytes received with an error
    uint8_t break_char = 0;       // replaces a received BREAK
    uint8_t xon_char = 0;
    uint8_t xoff_char = 0;
    uint8_t extra = 0;            // carried along unchanged
};

// handshake flags
constexpr uint8_t dcb_dtr_mode_mask = 0x03;
constexpr uint8_t dcb_dtr_on = 0x01;
constexpr uint8_t dcb_dtr_handshake = 0x02;
constexpr uint8_t dcb_cts_output = 0x08;
constexpr uint8_t dcb_dsr_output = 0x10;
constexpr uint8_t dcb_dcd_output = 0x20;
constexpr uint8_t dcb_dsr_sensing = 0x40;
// flow and replacement flags
constexpr uint8_t dcb_tx_xon_xoff = 0x01;
constexpr uint8_t dcb_rx_xon_xoff = 0x02;
constexpr uint8_t dcb_error_replacement = 0x04;
constexpr uint8_t dcb_null_deletion = 0x08;
constexpr uint8_t dcb_break_replacement = 0x10;
constexpr uint8_t dcb_full_duplex = 0x20;
constexpr uint8_t dcb_rts_mode_mask = 0xC0;
constexpr uint8_t dcb_rts_on = 0x40;
constexpr uint8_t dcb_rts_handshake = 0x80;
// time-out flags
constexpr uint8_t dcb_write_infinite = 0x01;
constexpr uint8_t dcb_read_mode_mask = 0x06;
constexpr uint8_t dcb_read_normal = 0x02;
constexpr uint8_t dcb_read_wait_something = 0x04;
constexpr uint8_t dcb_read_no_wait = 0x06;

// Line characteristics: data bits (5 to 8), parity, stop bits and whether
// the line is held in BREAK (only meaningful when queried).
struct SerialLineControl {
    uint8_t data_bits = 8;
    uint8_t parity = 0;           // serial_parity_*
    uint8_t stop_bits = 0;        // 0 for one, 1 for one and a half, 2 for two
    uint8_t transmitting_break = 0;
};

constexpr uint8_t serial_parity_none = 0;
constexpr uint8_t serial_parity_odd = 1;
constexpr uint8_t serial_parity_even = 2;
constexpr uint8_t serial_parity_mark = 3;
constexpr uint8_t serial_parity_space = 4;

// Modem signals, as the output and input status bytes show them.
constexpr uint8_t modem_out_dtr = 0x01;
constexpr uint8_t modem_out_rts = 0x02;
constexpr uint8_t modem_in_cts = 0x10;
constexpr uint8_t modem_in_dsr = 0x20;
constexpr uint8_t modem_in_ring = 0x40;
constexpr uint8_t modem_in_dcd = 0x80;

// Transmit status: bytes waiting to be sent.
constexpr uint8_t transmit_data_in_queue = 0x02;

// The results of the status queries, in the order they are made.
struct SerialStatus {
    uint32_t bit_rate = 0;
    SerialLineControl line;
    uint8_t com_status = 0;
    uint8_t transmit_status = 0;
    uint8_t modem_output = 0;
    uint8_t modem_input = 0;
    SerialDcb dcb;
};

// One open serial device. The layer keeps the device's original settings
// and puts them back on close.
struct SerialDevice;

// Opens path (which must exist and be a terminal device) for exclusive use:
// no other program may hold it open, and no other open of it succeeds while
// this one lasts. Returns nullptr on failure.
SerialDevice* serial_open(const char* path);
// Puts the original settings back and closes; nullptr is allowed.
void serial_close(SerialDevice* device);

// Set-up calls return 1 on success and 0 on failure.
int serial_get_dcb(SerialDevice* device, SerialDcb* dcb);
// Fails on flags this system cannot provide (DTR or DSR handshakes, DSR
// sensing, RTS toggling) and leaves the device unchanged then.
int serial_set_dcb(SerialDevice* device, const SerialDcb& dcb);
// Only rates the system offers exactly are taken (50 to 4000000).
int serial_set_bit_rate(SerialDevice* device, uint32_t bits_per_second);
// A pty has no character framing: there the call only checks line.
int serial_set_line(SerialDevice* device, const SerialLineControl& line);
// The line characteristics as termios control flags (c_cflag): replaces the
// size, parity and stop-bit flags in *cflag; 0 for a line termios cannot
// express (1.5 stop bits among them).
int serial_line_to_cflag(const SerialLineControl& line, unsigned* cflag);
SerialLineControl serial_line_from_cflag(unsigned cflag);
// Raises the signals in on and keeps only those in mask (bits modem_out_*).
int serial_set_modem_control(SerialDevice* device, uint8_t on, uint8_t mask);

// Bytes waiting in the receive queue; -1 when the query fails.
int serial_input_count(SerialDevice* device);
// Reads up to n bytes, waiting at most the read time-out as the time-out
// flags say. Returns the count (0 when nothing came in time) or -1 when the
// device has failed or hung up.
int serial_read(SerialDevice* device, void* buffer, int n);
// Writes n bytes; waits for a busy port while it keeps draining, gives up
// when nothing moves for the write time-out. Returns the count written (may
// be short) or -1 when nothing could be written because the device failed.
int serial_write(SerialDevice* device, const void* buffer, int n);

int serial_break_on(SerialDevice* device);
int serial_break_off(SerialDevice* device);

// The status queries. A device without modem lines (a pty) reports its
// signals as 0.
int serial_query_bit_rate(SerialDevice* device, uint32_t* bits_per_second);
int serial_query_line(SerialDevice* device, SerialLineControl* line);
int serial_query_com_status(SerialDevice* device, uint8_t* status);
int serial_query_transmit_status(SerialDevice* device, uint8_t* status);
int serial_query_modem_output(SerialDevice* device, uint8_t* signals);
int serial_query_modem_input(SerialDevice* device, uint8_t* signals);
