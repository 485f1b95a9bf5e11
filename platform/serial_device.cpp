/*
 * Drives a tty through one SerialDevice record per open line. Settings that termios can hold are
 * read from and written to the driver when a call needs them; the others are remembered in the
 * record, and serial_get_dcb merges both. serial_open locks the line, saves its modes and fills
 * the record, and serial_close deletes the record, whose destructor undoes the changes. The
 * descriptor is non-blocking, so serial_read and serial_write do their waiting in poll and keep
 * their own time limits. Setters read, change and write back the whole termios, so two running at
 * once on one device can lose a change.
 */
#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/terminal_signals.h"

struct SerialDevice {
    int fd = -1;
    termios original{};
    // Stays false when the modes could not be read at open; the destructor then leaves the modes
    // alone instead of writing zeros.
    bool have_original = false;
    // The parts of the control block that termios has no place for.
    uint16_t write_timeout = 100;
    uint16_t read_timeout = 100;
    uint8_t timeout_flags = dcb_read_normal;
    uint8_t dtr_mode = dcb_dtr_on;
    uint8_t rts_mode = dcb_rts_on;
    uint8_t full_duplex = 0;
    uint8_t error_char = 0;
    uint8_t break_char = 0;
    uint8_t extra = 0;
    // Termios cannot tell whether a BREAK is held, so the flag is the only record of it. Being
    // atomic, it can be read in one thread while another switches it.
    std::atomic<bool> break_on{false};
    bool is_pty = false;

    explicit SerialDevice(int descriptor) : fd(descriptor) {}
    // Lets the line go as it was found: no BREAK held, the original modes,
    // open to others again.
    ~SerialDevice() {
        // Has to come while fd still names this line; after the close the number can be given to
        // another file.
        terminal_signals::clear_emergency_line_modes(fd);
        if (break_on) ioctl(fd, TIOCCBRK);
        if (have_original) tcsetattr(fd, TCSANOW, &original);
        // The exclusive mark belongs to the terminal and not to the descriptor, so it is taken off
        // explicitly. The flock lock needs no such step, as it ends with the close.
        ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;
};

namespace {

struct RateCode {
    uint32_t rate;
    speed_t code;
};

constexpr RateCode rate_codes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Matches exactly, without rounding to a neighbour: 14400 is not in the table and gives false,
// with *code left unset.
bool code_for_rate(uint32_t rate, speed_t* code) {
    for (const RateCode& r : rate_codes) {
        if (r.rate == rate) {
            *code = r.code;
            return true;
        }
    }
    return false;
}

// Gives 0 for a code outside the table, B0 among them, and serial_write takes that as an unknown
// rate.
uint32_t rate_for_code(speed_t code) {
    for (const RateCode& r : rate_codes) {
        if (r.code == code) return r.rate;
    }
    return 0;
}

// TIOCMBIS/TIOCMBIC/TIOCMGET on a device whose driver has no modem lines
// (a pty) fail with ENOTTY: there is nothing to raise or read there.
bool no_modem_lines() { return errno == ENOTTY; }

// Success with *bits at 0 covers a device without modem lines, so callers cannot tell it from a
// port whose signals are all low. Other errors give 0.
int modem_bits(SerialDevice* device, int* bits) {
    *bits = 0;
    if (ioctl(device->fd, TIOCMGET, bits) == 0) return 1;
    if (no_modem_lines()) {
        *bits = 0;
        return 1;
    }
    return 0;
}

// The request is TIOCMBIS to raise or TIOCMBIC to lower; both touch only the signals named in
// bits. An empty set succeeds without asking the driver, which lets callers pass both of their
// sets unconditionally.
int modem_change(SerialDevice* device, unsigned long request, int bits) {
    if (bits == 0) return 1;
    if (ioctl(device->fd, request, &bits) == 0) return 1;
    return no_modem_lines() ? 1 : 0;
}

int poll_one(int fd, short events, int timeout_ms, short* revents) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, timeout_ms);
    *revents = p.revents;
    return r;
}

// Unix98 pty slaves use majors 136 to 143, the old BSD ones major 3.
bool is_pty_slave(dev_t device) {
    unsigned m = major(device);
    return (m >= 136 && m <= 143) || m == 3;
}

using Clock = std::chrono::steady_clock;

// The cast cuts fractions off: 12.7 ms left becomes 12 and returns 13, while less than 1 ms left
// counts as expired and returns 0.
int ms_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    // Round up so a wait never ends a fraction early and spins.
    return static_cast<int>(left.count()) + 1;
}

}  // namespace

SerialDevice* serial_open(const char* path) {
    if (path == nullptr) return nullptr;
    // O_NONBLOCK: a modem port without carrier must not hold the open.
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The lock keeps out other programs that lock (and a second copy of this
    // one, even as root, whom TIOCEXCL does not stop); TIOCEXCL keeps out
    // every later open by others. Set only once the lock is ours, so a failed
    // open leaves the holder's device as it was.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* device = new SerialDevice(fd);
    // Must happen before any setter runs, since these are the modes the destructor writes back.
    device->have_original = tcgetattr(fd, &device->original) == 0;
    // The pointer leads into the heap record, which does not move and lives until serial_close.
    if (device->have_original) terminal_signals::set_emergency_line_modes(fd, &device->original);
    struct stat st {};
    if (fstat(fd, &st) == 0) device->is_pty = is_pty_slave(st.st_rdev);
    int bits = 0;
    // Starts the remembered DTR and RTS modes from the real signals, so a serial_get_dcb right
    // after the open reports them as they are. Where the query fails, as on a pty, the defaults of
    // both on remain.
    if (ioctl(fd, TIOCMGET, &bits) == 0) {
        device->dtr_mode = (bits & TIOCM_DTR) ? dcb_dtr_on : 0;
        device->rts_mode = (bits & TIOCM_RTS) ? dcb_rts_on : 0;
    }
    return device;
}

void serial_close(SerialDevice* device) { delete device; }

// Builds the block in a local and copies it out at the end, so *dcb is untouched on failure.
int serial_get_dcb(SerialDevice* device, SerialDcb* dcb) {
    termios t{};
    if (tcgetattr(device->fd, &t) != 0) return 0;
    SerialDcb d;
    d.write_timeout = device->write_timeout;
    d.read_timeout = device->read_timeout;
    d.handshake = device->dtr_mode;
    if (t.c_cflag & CRTSCTS) d.handshake |= dcb_cts_output;
    // Without CLOCAL the line follows the carrier: that is DCD handshaking.
    if (!(t.c_cflag & CLOCAL)) d.handshake |= dcb_dcd_output;
    d.flow = device->full_duplex;
    if (t.c_iflag & IXON) d.flow |= dcb_tx_xon_xoff;
    if (t.c_iflag & IXOFF) d.flow |= dcb_rx_xon_xoff;
    // CRTSCTS overrides the remembered RTS mode. As the one flag stands for both directions, a
    // block set with only dcb_cts_output reads back with dcb_rts_handshake too; a caller who wants
    // the handshake off has to change both.
    d.flow |= (t.c_cflag & CRTSCTS) ? dcb_rts_handshake : device->rts_mode;
    d.timeout_flags = device->timeout_flags;
    d.error_char = device->error_char;
    d.break_char = device->break_char;
    d.xon_char = t.c_cc[VSTART];
    d.xoff_char = t.c_cc[VSTOP];
    d.extra = device->extra;
    *dcb = d;
    return 1;
}

int serial_set_dcb(SerialDevice* device, const SerialDcb& dcb) {
    const uint8_t dtr_mode = dcb.handshake & dcb_dtr_mode_mask;
    const uint8_t rts_mode = dcb.flow & dcb_rts_mode_mask;
    constexpr uint8_t unsupported_handshake = dcb_dsr_output | dcb_dsr_sensing;
    constexpr uint8_t unsupported_flow =
        dcb_error_replacement | dcb_null_deletion | dcb_break_replacement;
    // Everything is checked before the device is touched. The DTR comparison refuses both 2 and 3,
    // leaving only off and on; the RTS one refuses 0xC0, where both mode bits are set.
    if ((dcb.handshake & unsupported_handshake) || (dcb.flow & unsupported_flow) ||
        dtr_mode > dcb_dtr_on || rts_mode == dcb_rts_mode_mask) {
        return 0;
    }
    // Starting from the current modes carries over the bit rate and other settings that the block
    // does not describe.
    termios t{};
    if (tcgetattr(device->fd, &t) != 0) return 0;
    // Raw bytes both ways; the character size and parity stay as they are.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL | INPCK);
    if (dcb.flow & dcb_tx_xon_xoff) t.c_iflag |= IXON;
    if (dcb.flow & dcb_rx_xon_xoff) t.c_iflag |= IXOFF;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD;
    if (dcb.handshake & dcb_dcd_output) {
        t.c_cflag &= ~CLOCAL;
    } else {
        t.c_cflag |= CLOCAL;
    }
    // Linux has one switch for CTS output and RTS input handshaking.
    if ((dcb.handshake & dcb_cts_output) || rts_mode == dcb_rts_handshake) {
        t.c_cflag |= CRTSCTS;
    } else {
        t.c_cflag &= ~CRTSCTS;
    }
    // With VMIN 1 a read of 0 bytes means hang-up, never "nothing yet".
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = dcb.xon_char;
    t.c_cc[VSTOP] = dcb.xoff_char;
    if (tcsetattr(device->fd, TCSANOW, &t) != 0) return 0;

    // A signal in neither set is left alone, which is what RTS needs under handshaking, where the
    // driver runs it. With handshake 0x01 and flow 0x80, raise holds DTR and lower stays empty.
    int raise = 0;
    int lower = 0;
    (dtr_mode == dcb_dtr_on ? raise : lower) |= TIOCM_DTR;
    if (rts_mode == dcb_rts_on) raise |= TIOCM_RTS;
    if (rts_mode == 0) lower |= TIOCM_RTS;
    if (!modem_change(device, TIOCMBIS, raise) || !modem_change(device, TIOCMBIC, lower)) return 0;

    // The remembered values change only once the driver has taken the modes and the signals.
    device->write_timeout = dcb.write_timeout;
    device->read_timeout = dcb.read_timeout;
    device->timeout_flags = dcb.timeout_flags;
    device->dtr_mode = dtr_mode;
    // The handshake itself is read back from CRTSCTS, so only on or off is stored here.
    device->rts_mode = rts_mode == dcb_rts_handshake ? dcb_rts_on : rts_mode;
    device->full_duplex = dcb.flow & dcb_full_duplex;
    device->error_char = dcb.error_char;
    device->break_char = dcb.break_char;
    device->extra = dcb.extra;
    return 1;
}

// The rate goes to both directions. An unlisted one fails before the device is touched.
int serial_set_bit_rate(SerialDevice* device, uint32_t bits_per_second) {
    speed_t code;
    if (!code_for_rate(bits_per_second, &code)) return 0;
    termios t{};
    if (tcgetattr(device->fd, &t) != 0) return 0;
    if (cfsetospeed(&t, code) != 0 || cfsetispeed(&t, code) != 0) return 0;
    if (tcsetattr(device->fd, TCSANOW, &t) != 0) return 0;
    // A driver that cannot reach the rate writes back the one it chose.
    termios check{};
    if (tcgetattr(device->fd, &check) != 0) return 0;
    return cfgetospeed(&check) == code ? 1 : 0;
}

// serial_set_line passes the address of a termios field where serial_line_to_cflag takes a pointer
// to unsigned.
static_assert(sizeof(tcflag_t) == sizeof(unsigned), "c_cflag passed as unsigned");

// Writes *cflag only after all three fields have passed, so a refused line leaves it unchanged. 7
// data bits, even parity and 2 stop bits add CS7, PARENB and CSTOPB.
int serial_line_to_cflag(const SerialLineControl& line, unsigned* cflag) {
    tcflag_t size;
    switch (line.data_bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return 0;
    }
    tcflag_t parity;
    switch (line.parity) {
    case serial_parity_none: parity = 0; break;
    case serial_parity_odd: parity = PARENB | PARODD; break;
    case serial_parity_even: parity = PARENB; break;
    // With CMSPAR the parity bit is constant: PARODD makes it 1 (mark), and without PARODD it is 0
    // (space).
    case serial_parity_mark: parity = PARENB | PARODD | CMSPAR; break;
    case serial_parity_space: parity = PARENB | CMSPAR; break;
    default: return 0;
    }
    if (line.stop_bits != 0 && line.stop_bits != 2) return 0;
    // The old flags must be cleared first. The size is a two-bit field in which CS8 has both bits
    // set, so OR-ing CS7 over it would still read as CS8.
    tcflag_t c = *cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    *cflag = c | size | parity | (line.stop_bits == 2 ? CSTOPB : 0);
    return 1;
}

SerialLineControl serial_line_from_cflag(unsigned cflag) {
    SerialLineControl l;
    switch (cflag & CSIZE) {
    case CS5: l.data_bits = 5; break;
    case CS6: l.data_bits = 6; break;
    case CS7: l.data_bits = 7; break;
    default: l.data_bits = 8; break;
    }
    // PARENB decides first, because PARODD or CMSPAR may be set while parity is off and then mean
    // nothing.
    if (!(cflag & PARENB)) {
        l.parity = serial_parity_none;
    } else if (cflag & CMSPAR) {
        l.parity = (cflag & PARODD) ? serial_parity_mark : serial_parity_space;
    } else {
        l.parity = (cflag & PARODD) ? serial_parity_odd : serial_parity_even;
    }
    l.stop_bits = (cflag & CSTOPB) ? 2 : 0;
    return l;
}

int serial_set_line(SerialDevice* device, const SerialLineControl& line) {
    termios t{};
    if (tcgetattr(device->fd, &t) != 0) return 0;
    // Comes before the pty shortcut so that an impossible line is refused there as well.
    if (!serial_line_to_cflag(line, &t.c_cflag)) return 0;
    // The pty driver always keeps 8 bits without parity, and the C library
    // reports the refused change as an error.
    if (device->is_pty) return 1;
    return tcsetattr(device->fd, TCSANOW, &t) == 0 ? 1 : 0;
}

// A signal in on is raised even if mask lacks it; one in neither is lowered; one only in mask
// keeps its state. With on = DTR and mask = RTS, DTR goes up and RTS stays as it was.
int serial_set_modem_control(SerialDevice* device, uint8_t on, uint8_t mask) {
    int raise = 0;
    int lower = 0;
    if (on & modem_out_dtr) raise |= TIOCM_DTR;
    if (on & modem_out_rts) raise |= TIOCM_RTS;
    if (!(mask & modem_out_dtr)) lower |= TIOCM_DTR;
    if (!(mask & modem_out_rts)) lower |= TIOCM_RTS;
    lower &= ~raise;
    if (!modem_change(device, TIOCMBIS, raise) || !modem_change(device, TIOCMBIC, lower)) return 0;
    // Keeps the remembered modes in step, since serial_get_dcb reports DTR and RTS from them and
    // not from the line.
    if (raise & TIOCM_DTR) device->dtr_mode = dcb_dtr_on;
    if (raise & TIOCM_RTS) device->rts_mode = dcb_rts_on;
    if (lower & TIOCM_DTR) device->dtr_mode = 0;
    if (lower & TIOCM_RTS) device->rts_mode = 0;
    return 1;
}

int serial_input_count(SerialDevice* device) {
    int count = 0;
    if (ioctl(device->fd, FIONREAD, &count) != 0 || count < 0) return -1;
    return count;
}

// Normal mode keeps reading until n bytes or the deadline; the wait-for-something mode returns
// with the first bytes; the no-wait mode returns whatever one successful read finds. Where an
// error follows bytes already received, those are returned first and the failure is left for the
// next call to meet.
int serial_read(SerialDevice* device, void* buffer, int n) {
    if (n <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const uint8_t mode = device->timeout_flags & dcb_read_mode_mask;
    // Hundredths of a second become milliseconds: 100 gives 1000. The deadline covers the whole
    // call and does not restart with each byte.
    const auto deadline = Clock::now() + std::chrono::milliseconds(device->read_timeout * 10);
    int got = 0;
    bool hung_up = false;
    // Waiting for something: the poll comes first, so a read that has to
    // wait costs two calls (poll, then one read of all that came).
    bool polled = mode != dcb_read_wait_something;
    for (;;) {
        if (!polled) {
            polled = true;
            short revents = 0;
            int p = poll_one(device->fd, POLLIN, ms_until(deadline), &revents);
            if (p == 0) return 0;
            // An interrupted poll falls through to the read; if nothing is there, the loop below
            // waits out the rest of the time.
            if (p < 0 && errno != EINTR) return -1;
            if (p > 0 && (revents & POLLNVAL)) return -1;
        }
        ssize_t r = ::read(device->fd, bytes + got, static_cast<size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
            if (got == n || mode != dcb_read_normal) return got;
            continue;
        }
        if (r == 0) return got > 0 ? got : -1;   // hang-up: the device is gone
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return got > 0 ? got : -1;
        // The poll had already reported a hang-up or error, and the read after it found nothing
        // more, so no further bytes are expected.
        if (hung_up) return got > 0 ? got : -1;
        if (mode == dcb_read_no_wait) return got;
        int wait_ms = ms_until(deadline);
        if (wait_ms == 0) return got;
        short revents = 0;
        int p = poll_one(device->fd, POLLIN, wait_ms, &revents);
        if (p < 0) {
            if (errno == EINTR) continue;
            return got > 0 ? got : -1;
        }
        if (p == 0) return got;
        if (revents & POLLNVAL) return got > 0 ? got : -1;
        // Does not return yet, because bytes may still be queued; one more read collects them.
        // Without the flag, poll would keep returning at once and the loop would spin until the
        // deadline.
        if (revents & (POLLHUP | POLLERR)) hung_up = true;
    }
}

// The count covers bytes the driver has accepted; some may still wait in its queue, which
// serial_query_transmit_status shows.
int serial_write(SerialDevice* device, const void* buffer, int n) {
    if (n <= 0) return 0;
    auto* bytes = static_cast<const unsigned char*>(buffer);
    int sent = 0;
    // -1 means no queue length noted since the last accepted byte.
    int last_queued = -1;
    int window_ms = 0;   // worked out at the first wait
    while (sent < n) {
        ssize_t r = ::write(device->fd, bytes + sent, static_cast<size_t>(n - sent));
        if (r > 0) {
            sent += static_cast<int>(r);
            last_queued = -1;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return sent > 0 ? sent : -1;
        if (window_ms == 0) {
            // A full port is waited for as long as it keeps draining. The
            // kernel wakes a writer only after a few hundred bytes went out, so
            // at low rates the window has to cover several characters.
            uint32_t rate = 0;
            serial_query_bit_rate(device, &rate);
            // Time for 12 bits, rounded up. At 300 bit/s that is 40 + 1 = 41 ms, so a time-out of
            // 5 (50 ms) is stretched to 3 * 41 = 123 ms. An unknown rate adds nothing, and the 10
            // ms floor remains.
            int char_ms = rate > 0 ? static_cast<int>(12000 / rate) + 1 : 0;
            window_ms = device->write_timeout * 10;
            if (window_ms < 3 * char_ms) window_ms = 3 * char_ms;
            if (window_ms < 10) window_ms = 10;
            if (device->timeout_flags & dcb_write_infinite) window_ms = -1;   // poll: no limit
        }
        short revents = 0;
        int p = poll_one(device->fd, POLLOUT, window_ms, &revents);
        if (p < 0) {
            if (errno == EINTR) continue;
            return sent > 0 ? sent : -1;
        }
        if (p == 0) {
            int queued = 0;
            // A window without room is forgiven while the queue shrinks. Lengths of 40, 30 and 30
            // at three time-outs in a row mean two more waits, then giving up.
            if (ioctl(device->fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
                (last_queued < 0 || queued < last_queued)) {
                last_queued = queued;
                continue;
            }
            return sent;   // nothing moves: the port is stuck
        }
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) return sent > 0 ? sent : -1;
    }
    return sent;
}

int serial_break_on(SerialDevice* device) {
    if (ioctl(device->fd, TIOCSBRK) != 0) return 0;
    // Set only after the driver agreed, so the destructor ends a BREAK that really began.
    device->break_on = true;
    return 1;
}

int serial_break_off(SerialDevice* device) {
    if (ioctl(device->fd, TIOCCBRK) != 0) return 0;
    device->break_on = false;
    return 1;
}

// Succeeds with a rate of 0 when the driver's code is not in the table.
int serial_query_bit_rate(SerialDevice* device, uint32_t* bits_per_second) {
    termios t{};
    if (tcgetattr(device->fd, &t) != 0) return 0;
    *bits_per_second = rate_for_code(cfgetospeed(&t));
    return 1;
}

int serial_query_line(SerialDevice* device, SerialLineControl* line) {
    termios t{};
    if (tcgetattr(device->fd, &t) != 0) return 0;
    SerialLineControl l = serial_line_from_cflag(t.c_cflag);
    // The flags carry no BREAK state, so it is filled in from the record.
    l.transmitting_break = device->break_on ? 1 : 0;
    *line = l;
    return 1;
}

int serial_query_com_status(SerialDevice* device, uint8_t* status) {
    // The driver tells nothing about why a transmission waits.
    if (device->fd < 0) return 0;
    *status = 0;
    return 1;
}

int serial_query_transmit_status(SerialDevice* device, uint8_t* status) {
    int queued = 0;
    if (ioctl(device->fd, TIOCOUTQ, &queued) != 0) return 0;
    *status = queued > 0 ? transmit_data_in_queue : 0;
    return 1;
}

int serial_query_modem_output(SerialDevice* device, uint8_t* signals) {
    int bits = 0;
    if (!modem_bits(device, &bits)) return 0;
    *signals = static_cast<uint8_t>(((bits & TIOCM_DTR) ? modem_out_dtr : 0) |
                                    ((bits & TIOCM_RTS) ? modem_out_rts : 0));
    return 1;
}

int serial_query_modem_input(SerialDevice* device, uint8_t* signals) {
    int bits = 0;
    // *signals is written only when the query succeeds.
    if (!modem_bits(device, &bits)) return 0;
    *signals = static_cast<uint8_t>(((bits & TIOCM_CTS) ? modem_in_cts : 0) |
                                    ((bits & TIOCM_DSR) ? modem_in_dsr : 0) |
                                    ((bits & TIOCM_RI) ? modem_in_ring : 0) |
                                    ((bits & TIOCM_CD) ? modem_in_dcd : 0));
    return 1;
}
