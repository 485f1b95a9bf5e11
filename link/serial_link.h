// The serial link's own pieces: its modes, the device name rules, the
// control-block changes made at open and the status report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/link.h"
#include "platform/serial_device.h"

// The line characteristics a mode name (7E1, 7E2, 7O1, 7O2, 8N1, 8N2, in any
// case) stands for; false for any other text.
bool serial_mode_line(const char* mode, SerialLineControl* line);

// Which of the optional set-up steps open takes for these options: the bit
// rate when given (a rate the system does not offer then fails the open), the
// line characteristics for a known mode, the modem signals when either was
// given.
struct SerialSetupSteps {
    bool set_bit_rate = false;
    bool set_line = false;
    bool set_modem_control = false;
};
SerialSetupSteps serial_setup_steps(const SerialOptions& options);

// The device a name stands for: COM1 ... COMn (any case) are /dev/ttyS0 ...,
// a name without "/" lives under /dev, anything else is a path as given.
// Returns 0 when path_size is too small.
int serial_device_path(const char* name, char* path, size_t path_size);

// What open does to the device control block: 5 and 100 hundredths of a
// second for the write and read time-outs, DTR and RTS on, no handshake, no
// XON/XOFF, no replacements, wait-for-something reads.
void serial_adjust_dcb(SerialDcb* dcb);
// The flow control chosen with -flow, on a control block that
// serial_adjust_dcb has made: RTS/CTS handshake both ways, or XON/XOFF both
// ways with DC1 and DC3; none leaves it as it is.
void serial_apply_flow(SerialFlow flow, SerialDcb* dcb);
// The flow control a control block has, as the -flow word: "none",
// "rtscts", "xonxoff" (or "rtscts xonxoff" for a block that has both).
const char* serial_flow_word(const SerialDcb& dcb);

// The status report for the results of the status queries.
std::string serial_status_report(const char* device_name, const SerialStatus& status);
// Makes the queries in order; 0 as soon as one fails.
int serial_query_status(SerialDevice* device, SerialStatus* status);
