#include "transfer/xmodem.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/message_line.h"
#include "link/link.h"
#include "link/serial_link.h"
#include "platform/console.h"
#include "platform/files_replace.h"
#include "platform/locale_text.h"
#include "screen/screen.h"
#include "transfer/byte_reader.h"
#include "transfer/transfer.h"
#include "transfer/transfer_options.h"

std::FILE* xmodem_file = nullptr;
long xmodem_block = 0;
int xmodem_retry = 0;
char xmodem_status[xmodem_status_size] = "";
bool xmodem_stopped = false;
bool xmodem_cancelled = false;
int xmodem_crc_tries = 3;
bool xmodem_crc = false;
int xmodem_send_length = xmodem_block_size;

namespace {

unsigned char block_buffer[xmodem_long_block_size];
int block_length = xmodem_block_size;   // of the block in block_buffer
int crc_requests = 0;                   // "C" the receiver has sent so far
// A "C" is answered within this many seconds by a sender that knows CRC.
constexpr int crc_request_wait = 3;
// Shared by both prompts and kept for the whole run, so the last name is
// offered again.
char name_buffer[64] = "";

constexpr int drain_limit = 100;
// With CRC blocks a sender may send 1 KiB blocks: a drain then takes up to
// a long block and its repeat, so that what is left of a damaged one is not
// read as the headers of the blocks after it.
constexpr int long_drain_limit = 2 * (xmodem_long_block_size + 5) + drain_limit;
constexpr auto block_pause = std::chrono::microseconds(50);
constexpr char serial_name_prefix[] = "serial on ";
// While bytes keep coming the keyboard is looked at this often, before a poll
// of the queue; a wait that finds the queue empty looks after every empty
// poll (at most 100 ms).
constexpr auto key_look_interval = std::chrono::milliseconds(50);

// The received data, under a temporary name until the transfer has ended.
ReplaceFile received;

std::chrono::steady_clock::time_point last_key_look;

bool escape_typed(bool waited) {
    if (xmodem_stopped) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!waited && now - last_key_look < key_look_interval) return false;
    last_key_look = now;
    if (escape_key_pressed()) xmodem_stopped = true;
    return xmodem_stopped;
}

// Every read takes no more from the queue than the state it serves uses, so
// the reader holds nothing between steps: what a transfer leaves unread stays
// queued for the display.
ByteReader reader = {.stop = escape_typed};

// A failed read reports its reason, unless the user stopped the wait.
int read_failed(const char* reason) {
    if (!xmodem_stopped) xmodem_status_append(reason);
    return 0;
}

void show_status() { show_message(xmodem_status); }

void set_status(const char* label, const char* name) {
    std::snprintf(xmodem_status, sizeof xmodem_status, " %s %s block #%ld, retry %d ", label, name,
                  xmodem_block, xmodem_retry);
}

// One more failure: stay in `state` unless the retries are used up.
int count_failure(int state) {
    ++xmodem_retry;
    return xmodem_retry > xmodem_max_retry ? xmodem_retry_over : state;
}

int retries_used_up() {
    xmodem_status_append("retry over");
    xmodem_drain(1);
    return xmodem_failure;
}

// Runs the table until it reaches success or failure; the escape character
// ends it before the next status line is built, and tells the peer. The name
// is a path in the locale's code; the status line shows it in the console's.
int run_transfer(const char* label, const char* name, int (*step)(int)) {
    const std::string shown = locale_text::to_sjis(name);
    xmodem_block = 0;
    xmodem_retry = 0;
    xmodem_status[0] = '\0';
    xmodem_stopped = false;
    xmodem_cancelled = false;
    crc_requests = 0;
    last_key_look = std::chrono::steady_clock::now();
    int state = xmodem_start;
    while (state > xmodem_failure) {
        if (xmodem_stopped || escape_key_pressed()) {
            xmodem_stopped = true;
            state = xmodem_failure;
            break;
        }
        set_status(label, shown.c_str());
        show_status();
        state = step(state);
    }
    if (xmodem_stopped) xmodem_cancel_peer();
    return state;
}

int open_failed(const char* name) {
    std::snprintf(xmodem_status, sizeof xmodem_status, "failed to open %s\n",
                  locale_text::to_sjis(name).c_str());
    show_status();
    return xmodem_failure;
}

// The prompt holds the console's code; the file name is the locale's.
void xmodem_command(const char* prompt, int (*transfer)(const char*)) {
    screen_save();
    show_message(prompt);
    if (read_line(name_buffer, sizeof name_buffer) != nullptr && name_buffer[0] != '\0') {
        const std::string path = locale_text::from_sjis(name_buffer);
        if (transfer(path.c_str()) == xmodem_success) {
            dos_beep(880, 50);
            xmodem_status_append(" done ");
        } else {
            dos_beep(440, 50);
            xmodem_status_append(" failed ");
        }
        wait_key();
    }
    screen_restore();
}

}  // namespace

static_assert(xmodem_timeout == byte_timeout);

// CAN CAN CAN makes the peer's XMODEM program give up at once instead of
// repeating itself into the terminal for a minute.
void xmodem_cancel_peer() {
    const unsigned char cancel[3] = {xmodem_can, xmodem_can, xmodem_can};
    link_send(cancel, static_cast<int>(sizeof cancel));
}

bool xmodem_second_cancel() {
    if (xmodem_read_byte(1) != xmodem_can) return false;
    xmodem_cancelled = true;
    xmodem_status_append("cancelled by peer");
    return true;
}

int xmodem_read_byte(int seconds) { return byte_read(&reader, seconds * 10, 1); }

void xmodem_write_byte(unsigned char byte) { link_send(&byte, 1); }

void xmodem_drain(int seconds) { byte_drain(&reader, seconds * 10, xmodem_crc ? long_drain_limit : drain_limit); }

void xmodem_status_append(const char* text) {
    size_t used = std::strlen(xmodem_status);
    std::snprintf(xmodem_status + used, sizeof xmodem_status - used, "%s", text);
    show_status();
}

unsigned char xmodem_checksum(const unsigned char* data) {
    unsigned sum = 0;
    for (int i = 0; i < xmodem_block_size; ++i) sum += data[i];
    return static_cast<unsigned char>(sum & 0xFF);
}

uint16_t xmodem_crc16(const unsigned char* data, int length) {
    unsigned crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return static_cast<uint16_t>(crc & 0xFFFF);
}

bool xmodem_pty_link(const char* link_name) {
    if (std::strncmp(link_name, serial_name_prefix, sizeof serial_name_prefix - 1) != 0) return false;
    char path[PATH_MAX];
    if (!serial_device_path(link_name + sizeof serial_name_prefix - 1, path, sizeof path)) return false;
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) return false;
    const bool pty = std::strncmp(resolved, "/dev/pts/", 9) == 0;
    std::free(resolved);
    return pty;
}

namespace {

// Whether blocks to the current link wait first; looked up again only when
// the link changes.
bool pause_before_blocks() {
    static const LinkOps* looked_at = nullptr;
    static char looked_name[link_name_size] = "";
    static bool pause = false;
    if (current_link == nullptr) return false;
    if (looked_at != current_link || std::strncmp(looked_name, current_link->name, sizeof looked_name) != 0) {
        looked_at = current_link;
        std::snprintf(looked_name, sizeof looked_name, "%s", current_link->name);
        pause = current_link == &serial_link && xmodem_pty_link(current_link->name);
    }
    return pause;
}

}  // namespace

void xmodem_send_block(long number, const unsigned char* data) {
    xmodem_send_block_sized(number, data, xmodem_block_size, false);
}

// The block goes out in one write: the bytes on the line are the same as
// one write per byte, without 132 system calls for each block.
void xmodem_send_block_sized(long number, const unsigned char* data, int length, bool crc) {
    if (pause_before_blocks()) {
        // Too short for a sleep to keep to it: watch the clock instead.
        const auto until = std::chrono::steady_clock::now() + block_pause;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    unsigned char n = static_cast<unsigned char>(number & 0xFF);
    unsigned char block[xmodem_long_block_size + 5];
    block[0] = length == xmodem_long_block_size ? xmodem_stx : xmodem_soh;
    block[1] = n;
    block[2] = static_cast<unsigned char>(255 - n);
    std::memcpy(block + 3, data, static_cast<size_t>(length));
    int used = 3 + length;
    if (crc) {
        const uint16_t check = xmodem_crc16(data, length);
        block[used++] = static_cast<unsigned char>(check >> 8);
        block[used++] = static_cast<unsigned char>(check & 0xFF);
    } else {
        block[used++] = xmodem_checksum(data);
    }
    // A write may take only part of a 1 KiB block when the line drains
    // slower than its time-out: the rest goes while the line takes bytes.
    const unsigned char* p = block;
    for (int idle = 0; used > 0 && idle < 100;) {
        const int n = link_send(p, used);
        if (n < 0) return;
        idle = n == 0 ? idle + 1 : 0;
        p += n;
        used -= n;
    }
}

int xmodem_receive_block(int* number, unsigned char* data, int* kind) {
    bool silent = false;
    return xmodem_receive_block_waiting(number, data, kind, 10, &silent);
}

int xmodem_receive_block_waiting(int* number, unsigned char* data, int* kind, int first_wait, bool* silent) {
    int c = xmodem_timeout;
    int tries = 0;
    int header = 0;
    *silent = false;
    for (; tries < 10; ++tries) {
        c = xmodem_read_byte(tries == 0 ? first_wait : 10);
        if (xmodem_stopped) return 0;
        if (tries == 0 && c == xmodem_timeout && first_wait < 10) {
            *silent = true;
            return 0;
        }
        if (c == xmodem_eot) {
            *kind = xmodem_eot;
            return 1;
        }
        if (c == xmodem_can && xmodem_second_cancel()) return 0;
        if (c == xmodem_soh || c == xmodem_stx) {
            header = c;
            break;
        }
    }
    if (tries == 10) return read_failed("no packet header");
    const int length = header == xmodem_stx ? xmodem_long_block_size : xmodem_block_size;
    int block = xmodem_read_byte(10);
    if (block == xmodem_timeout) return read_failed("no block number");
    int complement = xmodem_read_byte(1);
    if (complement == xmodem_timeout) return read_failed("no block number");
    if (block + complement != 255) {
        xmodem_status_append("invalid block number");
        xmodem_drain(10);
        return 0;
    }
    // Each part of the data comes within a second of the one before.
    unsigned sum = 0;
    for (int i = 0; i < length;) {
        const int n = byte_read_some(&reader, data + i, length - i, 10);
        if (n == 0) return read_failed("timed-out on data receiving");
        for (const int end = i + n; i < end; ++i) sum += data[i];
    }
    int check = xmodem_read_byte(1);
    if (check == xmodem_timeout) return read_failed("no block check");
    if (xmodem_crc) {
        const int low = xmodem_read_byte(1);
        if (low == xmodem_timeout) return read_failed("no block check");
        check = (check << 8) | low;
        if (check != xmodem_crc16(data, length)) {
            xmodem_status_append("block check");
            return 0;
        }
    } else if (check != static_cast<int>(sum & 0xFF)) {
        xmodem_status_append("block check");
        return 0;
    }
    *number = block;
    *kind = header;
    return 1;
}

int xmodem_sender_step(int state) {
    switch (state) {
    case xmodem_start: {
        int c = xmodem_read_byte(10);
        // The receiver's first request chooses the block check for the
        // whole transfer.
        if (c == xmodem_nak || c == xmodem_crc_request) {
            xmodem_crc = c == xmodem_crc_request;
            xmodem_retry = 0;
            return xmodem_next;
        }
        if (c == xmodem_can && xmodem_second_cancel()) return xmodem_failure;
        return count_failure(xmodem_start);
    }
    case xmodem_exchange: {
        int c = xmodem_read_byte(10);
        if (c == xmodem_ack) {
            xmodem_retry = 0;
            return xmodem_next;
        }
        // A CRC receiver that missed the first block asks with "C" again.
        if (c == xmodem_nak || (xmodem_crc && xmodem_block == 1 && c == xmodem_crc_request)) {
            xmodem_retry = 0;
            return xmodem_again;
        }
        if (c == xmodem_can && xmodem_second_cancel()) return xmodem_failure;
        return count_failure(xmodem_exchange);
    }
    case xmodem_again:
        xmodem_send_block_sized(xmodem_block, block_buffer, block_length, xmodem_crc);
        return xmodem_exchange;
    case xmodem_next: {
        // The checksum form always uses 128 bytes.
        const size_t want = xmodem_crc ? static_cast<size_t>(xmodem_send_length) : xmodem_block_size;
        size_t n = std::fread(block_buffer, 1, want, xmodem_file);
        if (n == 0) {
            // A read error (a directory, a failing disk) must not pass for
            // the end of the file.
            if (std::ferror(xmodem_file)) return xmodem_failure;
            return xmodem_end;
        }
        if (n < want && std::ferror(xmodem_file)) return xmodem_failure;
        // A tail that fits a short block goes in one, with less filling.
        block_length = n <= xmodem_block_size ? xmodem_block_size : static_cast<int>(want);
        std::memset(block_buffer + n, 0, static_cast<size_t>(block_length) - n);
        ++xmodem_block;
        xmodem_send_block_sized(xmodem_block, block_buffer, block_length, xmodem_crc);
        return xmodem_exchange;
    }
    case xmodem_end: {
        xmodem_write_byte(xmodem_eot);
        const int c = xmodem_read_byte(10);
        if (c == xmodem_ack) return xmodem_success;
        if (c == xmodem_can && xmodem_second_cancel()) return xmodem_failure;
        return count_failure(xmodem_end);
    }
    case xmodem_retry_over:
        return retries_used_up();
    default:
        return xmodem_failure;
    }
}

int xmodem_receiver_step(int state) {
    switch (state) {
    case xmodem_start:
        // "C" asks for CRC-16; a sender that does not answer a few of them
        // gets the NAK of the checksum form.
        xmodem_crc = crc_requests < xmodem_crc_tries;
        if (xmodem_crc) ++crc_requests;
        xmodem_write_byte(xmodem_crc ? xmodem_crc_request : xmodem_nak);
        return xmodem_exchange;
    case xmodem_exchange: {
        int number = 0;
        int kind = 0;
        bool silent = false;
        const bool asking = xmodem_crc && xmodem_block == 0 && crc_requests <= xmodem_crc_tries;
        const int ok = xmodem_receive_block_waiting(&number, block_buffer, &kind,
                                                    asking ? crc_request_wait : 10, &silent);
        if (xmodem_cancelled) return xmodem_failure;
        if (!ok && silent) return xmodem_start;
        if (!ok) return count_failure(xmodem_again);
        if (kind == xmodem_eot) return xmodem_end;
        const size_t length = kind == xmodem_stx ? xmodem_long_block_size : xmodem_block_size;
        // Before the first block this compares with 0, so a block 0 is
        // acknowledged and not written.
        if (number == (xmodem_block & 0xFF)) return xmodem_next;
        if (number == ((xmodem_block + 1) & 0xFF)) {
            // Flushed at once so a full disk fails this block, before its ACK.
            if (std::fwrite(block_buffer, 1, length, xmodem_file) != length ||
                std::fflush(xmodem_file) != 0)
                return xmodem_failure;
            ++xmodem_block;
            xmodem_retry = 0;
            return xmodem_next;
        }
        return count_failure(xmodem_again);
    }
    case xmodem_again:
        xmodem_drain(1);
        // Until a first block came, a CRC receiver asks with "C" again.
        xmodem_write_byte(xmodem_crc && xmodem_block == 0 ? xmodem_crc_request : xmodem_nak);
        return xmodem_exchange;
    case xmodem_next:
        xmodem_write_byte(xmodem_ack);
        return xmodem_exchange;
    case xmodem_end: {
        xmodem_drain(1);
        if (xmodem_stopped) return xmodem_failure;
        // The file takes its name before the sender hears that it arrived;
        // a file that cannot be completed on disk is no success.
        const int kept = replace_commit(&received);
        xmodem_file = nullptr;
        if (!kept) return xmodem_failure;
        xmodem_write_byte(xmodem_ack);
        return xmodem_success;
    }
    case xmodem_retry_over:
        return retries_used_up();
    default:
        return xmodem_failure;
    }
}

int xmodem_send(const char* name) {
    xmodem_file = std::fopen(name, "rb");
    if (xmodem_file == nullptr) return open_failed(name);
    int state = run_transfer("Sending", name, xmodem_sender_step);
    std::fclose(xmodem_file);
    xmodem_file = nullptr;
    return state;
}

int xmodem_receive(const char* name) {
    if (!replace_open(&received, name)) return open_failed(name);
    xmodem_file = received.file;
    int state = run_transfer("Receiving", name, xmodem_receiver_step);
    // Kept only by the end state; after a failure the named file is as it was.
    replace_abandon(&received);
    xmodem_file = nullptr;
    return state;
}

void xmodem_send_command() {
    xmodem_send_length = transfer_options.xmodem_1k ? xmodem_long_block_size : xmodem_block_size;
    xmodem_command("XMODEM Send File Name ? ", xmodem_send);
}

void xmodem_send_1k_command() {
    xmodem_send_length = xmodem_long_block_size;
    xmodem_command("XMODEM Send File Name ? ", xmodem_send);
}

void xmodem_receive_command() { xmodem_command("XMODEM Recv File Name ? ", xmodem_receive); }
