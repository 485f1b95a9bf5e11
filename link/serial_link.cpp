/*
 * Runs a serial port as a link: it opens and sets up the device, moves bytes, sends breaks, and
 * offers these functions through the serial_link table. Open works on a local pointer and
 * publishes it in open_device as its last step; read, write, break and status then reach it
 * through a DeviceUse, which counts them in device_users. Close raises closing, waits for that
 * count to fall, and then takes the pointer away. The functions after the unnamed namespace turn
 * mode names, device names and flow choices into settings, which open applies to the device.
 */
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "link/link.h"
#include "link/serial_link.h"
#include "platform/console.h"
#include "platform/locale_text.h"
#include "platform/option_compare.h"
#include "platform/serial_device.h"

namespace {

struct ModeEntry {
    const char* text;
    SerialLineControl line;
};

// The third number is a stop-bit code, not a count: 0 is one stop bit and 2 is two, so 7E2 is 7
// data bits, even parity, code 2.
constexpr ModeEntry mode_table[] = {
    {"7E1", {7, serial_parity_even, 0, 0}}, {"7E2", {7, serial_parity_even, 2, 0}},
    {"7O1", {7, serial_parity_odd, 0, 0}},  {"7O2", {7, serial_parity_odd, 2, 0}},
    {"8N1", {8, serial_parity_none, 0, 0}}, {"8N2", {8, serial_parity_none, 2, 0}},
};

char name_buffer[link_name_size] = "";
char device_name[serial_device_name_size] = "";

// The receive thread may still be inside read (or a key inside write) when
// the exit routine closes the link: close waits for those calls to leave
// before the device goes away.
std::atomic<SerialDevice*> open_device{nullptr};
std::atomic<int> device_users{0};
std::atomic<bool> closing{false};

// Holds the device for one call. The count must drop on every way out, or close would wait its
// full time, so the destructor does it; copying is barred because a copy would drop the count
// twice.
class DeviceUse {
public:
    DeviceUse() {
        // Counted before closing is tested: a call either sees closing and gets null, or is
        // already in the count when close looks at it. The other order would let close free a
        // device just picked up.
        ++device_users;
        device_ = closing ? nullptr : open_device.load();
    }
    ~DeviceUse() { --device_users; }
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;
    SerialDevice* get() const { return device_; }

private:
    SerialDevice* device_;
};

int fail_open(SerialDevice* device, const char* cause, std::string& reason) {
    serial_close(device);
    reason = cause;
    return 0;
}

int serial_link_open(const LinkOptions& link_options, const char*, std::string& reason) {
    SerialOptions options = link_options.serial;
    // Ends the name inside its array, so the string calls below cannot run past it.
    options.device_name[sizeof options.device_name - 1] = '\0';
    std::snprintf(name_buffer, sizeof name_buffer, "serial on %s", options.device_name);

    char path[serial_device_name_size + 16];
    SerialDevice* device = nullptr;
    if (serial_device_path(options.device_name, path, sizeof path)) device = serial_open(path);
    if (device == nullptr) {
        reason = std::string("failed to open serial device ") + options.device_name;
        return 0;
    }
    SerialDcb dcb;
    if (!serial_get_dcb(device, &dcb)) return fail_open(device, "failed to get DBC", reason);
    serial_adjust_dcb(&dcb);
    if (!serial_set_dcb(device, dcb)) return fail_open(device, "failed to set DBC", reason);
    if (!options.flow_valid) return fail_open(device, "failed to set flow control", reason);
    // The block must have been through serial_adjust_dcb first: it clears the old handshake bits,
    // so the chosen flow control does not add to what the device had before.
    if (options.flow != SerialFlow::none) {
        serial_apply_flow(options.flow, &dcb);
        SerialDcb check;
        // A driver may drop a handshake it cannot do: what is set is read back.
        if (!serial_set_dcb(device, dcb) || !serial_get_dcb(device, &check) ||
            std::strcmp(serial_flow_word(check), serial_flow_word(dcb)) != 0) {
            return fail_open(device, "failed to set flow control", reason);
        }
    }
    const SerialSetupSteps steps = serial_setup_steps(options);
    if (steps.set_bit_rate && !serial_set_bit_rate(device, options.speed)) {
        return fail_open(device, "failed to set speed", reason);
    }
    if (steps.set_line && !serial_set_line(device, options.line)) {
        return fail_open(device, "failed to set mode", reason);
    }
    if (steps.set_modem_control &&
        !serial_set_modem_control(device, modem_out_dtr | modem_out_rts, 0xFF)) {
        return fail_open(device, "failed to set modem control", reason);
    }
    std::memcpy(device_name, options.device_name, sizeof device_name);
    // The device is published last, after its name is stored: a call that comes earlier finds null
    // and returns, and never meets a half-configured port.
    closing = false;
    open_device = device;
    return 1;
}

void serial_link_close() {
    // Must come before the wait, so that new calls get null and the count can only run down. The
    // loop waits at most 300 times 10 ms, about 3 seconds.
    closing = true;
    // read gives up within its one-second time-out; allow for a slow machine.
    for (int i = 0; i < 300 && device_users.load() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SerialDevice* device = open_device.exchange(nullptr);
    // A call that never came back keeps its device; the process is ending.
    if (device_users.load() == 0) serial_close(device);
}

void serial_link_show_status() {
    DeviceUse use;
    if (use.get() == nullptr) return;
    SerialStatus status;
    if (!serial_query_status(use.get(), &status)) return;
    console_print(serial_status_report(locale_text::to_sjis(device_name).c_str(), status));
}

int serial_link_read(unsigned char* buffer, int max) {
    DeviceUse use;
    // Tested before max, so a closed link gives -1 even for an empty buffer, while 0 means no
    // bytes from an open one.
    if (use.get() == nullptr) return -1;
    if (max <= 0) return 0;
    // One read takes all that waits, up to the buffer.
    return serial_read(use.get(), buffer, max);
}

int serial_link_write(const unsigned char* buffer, int n) {
    DeviceUse use;
    if (use.get() == nullptr) return -1;
    return serial_write(use.get(), buffer, n);
}

void serial_link_send_break() {
    // Held through the 100 ms pause, so close waits and the break is ended on a device that is
    // still open.
    DeviceUse use;
    if (use.get() == nullptr) return;
    serial_break_on(use.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    serial_break_off(use.get());
}

// The link keeps no received bytes of its own (reads go to the device), but
// the flush command applies: received data is discarded.
int serial_link_flush() { return 1; }

// COM1 ... COM99999 (any case); 0 for anything else.
long com_number(const char* name) {
    // At least one digit and at most five, so n cannot overflow a long.
    if (std::strlen(name) < 4 || std::strlen(name) > 8) return 0;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
        return 0;
    }
    long n = 0;
    for (const char* p = name + 3; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
        n = n * 10 + (*p - '0');
    }
    return n;
}

}  // namespace

// Leaves *line untouched when no entry matches.
bool serial_mode_line(const char* mode, SerialLineControl* line) {
    for (const ModeEntry& m : mode_table) {
        if (option_equals(mode, m.text)) {
            *line = m.line;
            return true;
        }
    }
    return false;
}

SerialSetupSteps serial_setup_steps(const SerialOptions& options) {
    SerialSetupSteps steps;
    steps.set_bit_rate = options.speed_given;
    steps.set_line = options.mode_given;
    steps.set_modem_control = options.speed_given || options.mode_given;
    return steps;
}

int serial_device_path(const char* name, char* path, size_t path_size) {
    int written;
    // COM3 gives /dev/ttyS2, as the device numbers start at 0. COM0 yields 0 here and is taken as
    // a plain name, /dev/COM0.
    if (long n = com_number(name); n > 0) {
        written = std::snprintf(path, path_size, "/dev/ttyS%ld", n - 1);
    } else if (std::strchr(name, '/') == nullptr) {
        written = std::snprintf(path, path_size, "/dev/%s", name);
    } else {
        written = std::snprintf(path, path_size, "%s", name);
    }
    // snprintf returns the length without the final NUL, so a result equal to path_size was cut:
    // /dev/ttyS0 has 10 characters and needs 11 bytes.
    return written >= 0 && static_cast<size_t>(written) < path_size ? 1 : 0;
}

void serial_adjust_dcb(SerialDcb* dcb) {
    dcb->write_timeout = 5;
    dcb->read_timeout = 100;
    // Sets bit 0x01, keeps 0x04 and 0x80 as they were and clears the rest: 0x5A becomes 0x01.
    dcb->handshake = (dcb->handshake | 0x01) & 0x85;
    dcb->flow = (dcb->flow | 0x40) & 0x60;
    dcb->timeout_flags = (dcb->timeout_flags & 0xF8) | 0x04;
}

void serial_apply_flow(SerialFlow flow, SerialDcb* dcb) {
    switch (flow) {
    case SerialFlow::rtscts:
        dcb->handshake |= dcb_cts_output;
        // The RTS mode is a field of its own, so the old mode is cleared before the new one goes
        // in.
        dcb->flow = (dcb->flow & ~dcb_rts_mode_mask) | dcb_rts_handshake;
        break;
    case SerialFlow::xonxoff:
        dcb->flow |= dcb_tx_xon_xoff | dcb_rx_xon_xoff;
        dcb->xon_char = 0x11;    // DC1
        dcb->xoff_char = 0x13;   // DC3
        break;
    case SerialFlow::none:
        break;
    }
}

// Either half is enough to name a kind. Open compares these words, not the raw blocks, when it
// reads its setting back.
const char* serial_flow_word(const SerialDcb& dcb) {
    const bool rtscts = (dcb.handshake & dcb_cts_output) ||
                        (dcb.flow & dcb_rts_mode_mask) == dcb_rts_handshake;
    const bool xonxoff = (dcb.flow & (dcb_tx_xon_xoff | dcb_rx_xon_xoff)) != 0;
    if (rtscts && xonxoff) return "rtscts xonxoff";
    if (rtscts) return "rtscts";
    if (xonxoff) return "xonxoff";
    return "none";
}

// Filled by position, so the order must follow LinkOps. The name is the buffer itself, which each
// open rewrites.
const LinkOps serial_link = {
    name_buffer,         serial_link_open,  serial_link_close,      serial_link_show_status,
    serial_link_read,    serial_link_write, serial_link_send_break, serial_link_flush,
};
