#include "transfer/ymodem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "commands/message_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/files_replace.h"
#include "screen/screen.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"
#include "transfer/zmodem.h"

char ymodem_reason[128] = "";

namespace fs = std::filesystem;

namespace {

constexpr int max_errors = 10;
unsigned char block[xmodem_long_block_size];

int fail(const char* text) {
    if (ymodem_reason[0] == '\0')
        std::snprintf(ymodem_reason, sizeof ymodem_reason, "%s",
                      xmodem_stopped ? "User Abort" : xmodem_cancelled ? "cancelled by peer" : text);
    return 1;
}

void start_session() {
    ymodem_reason[0] = '\0';
    xmodem_stopped = false;
    xmodem_cancelled = false;
    xmodem_crc = true;
    xmodem_status[0] = '\0';
}

bool ended() { return xmodem_stopped || xmodem_cancelled; }

// --- receiving ------------------------------------------------------------------

void keep_time(const std::string& name, int64_t time) {
    if (time <= 0) return;
    files_set_modified_time(name.c_str(), time);
}

// Block 0 of the next file, asked for with "C". Returns its length, or -1.
int receive_block_zero() {
    for (int errors = 0; errors <= max_errors; ++errors) {
        xmodem_write_byte(xmodem_crc_request);
        int number = 0, kind = 0;
        bool silent = false;
        const int ok = xmodem_receive_block_waiting(&number, block, &kind, 3, &silent);
        if (ended()) return -1;
        if (!ok) {
            if (!silent) xmodem_drain(1);
            continue;
        }
        if (kind == xmodem_eot) {
            // The end of a file whose last ACK was lost.
            xmodem_write_byte(xmodem_ack);
            continue;
        }
        if (number == 0) return kind == xmodem_stx ? xmodem_long_block_size : xmodem_block_size;
        // A data block of a file already complete: acknowledged again.
        xmodem_write_byte(xmodem_ack);
    }
    return -1;
}

// One file after its block 0 was acknowledged. 0 when complete.
int receive_file(const ZmodemFileInfo& info, const std::string& name) {
    ReplaceFile file;
    if (!replace_open(&file, name.c_str())) {
        xmodem_cancel_peer();
        return fail("failed to open");
    }
    progress_start('r', name.c_str());
    progress_size(info.size);
    int64_t received = 0;
    long expected = 1;
    int errors = 0;
    xmodem_write_byte(xmodem_crc_request);
    for (;;) {
        int number = 0, kind = 0;
        const int ok = xmodem_receive_block(&number, block, &kind);
        if (ended()) break;
        if (!ok) {
            if (++errors > max_errors) {
                fail("retry over");
                break;
            }
            xmodem_drain(1);
            xmodem_write_byte(expected == 1 ? xmodem_crc_request : xmodem_nak);
            continue;
        }
        if (kind == xmodem_eot) {
            if (std::fflush(file.file) != 0 || !replace_commit(&file)) {
                xmodem_cancel_peer();
                fail("write error");
                break;
            }
            xmodem_write_byte(xmodem_ack);
            keep_time(name, info.time);
            progress_finish(1, "");
            return 0;
        }
        if (number == (expected & 0xFF)) {
            int64_t length = kind == xmodem_stx ? xmodem_long_block_size : xmodem_block_size;
            // The file is cut to the size block 0 gave: the filling goes.
            if (info.size >= 0) length = std::max<int64_t>(0, std::min(length, info.size - received));
            if (length > 0 && std::fwrite(block, 1, static_cast<size_t>(length), file.file) !=
                                  static_cast<size_t>(length)) {
                xmodem_cancel_peer();
                fail("write error");
                break;
            }
            received += length;
            ++expected;
            errors = 0;
            progress_bytes(received);
            xmodem_write_byte(xmodem_ack);
        } else if (number == ((expected - 1) & 0xFF)) {
            xmodem_write_byte(xmodem_ack);
        } else {
            if (++errors > max_errors) {
                fail("retry over");
                break;
            }
            xmodem_drain(1);
            xmodem_write_byte(xmodem_nak);
        }
    }
    replace_abandon(&file);
    if (xmodem_stopped) xmodem_cancel_peer();
    // A reason set above stays; a cancel or the escape key names itself.
    return fail("retry over");
}

// --- sending ------------------------------------------------------------------------

bool check_chosen = false;   // the first request chose it for the session

// The receiver's request: "C" (CRC), or NAK (checksum). 0 when it came.
int wait_request() {
    for (int errors = 0; errors <= max_errors; ++errors) {
        const int c = xmodem_read_byte(10);
        if (ended()) return 1;
        if (c == xmodem_crc_request || c == xmodem_nak) {
            if (!check_chosen) xmodem_crc = c == xmodem_crc_request;
            check_chosen = true;
            return 0;
        }
        if (c == xmodem_can && xmodem_second_cancel()) return 1;
    }
    return 1;
}

// Sends a block until the receiver acknowledges it. 0 on ACK.
int send_until_acknowledged(long number, int length) {
    for (int errors = 0; errors <= max_errors; ++errors) {
        xmodem_send_block_sized(number, block, length, xmodem_crc);
        for (;;) {
            const int c = xmodem_read_byte(10);
            if (ended()) return 1;
            if (c == xmodem_ack) return 0;
            if (c == xmodem_can && xmodem_second_cancel()) return 1;
            // NAK, a repeated "C", silence or noise: the block again.
            break;
        }
    }
    return 1;
}

int send_eot() {
    for (int errors = 0; errors <= max_errors; ++errors) {
        xmodem_write_byte(xmodem_eot);
        const int c = xmodem_read_byte(10);
        if (ended()) return 1;
        if (c == xmodem_ack) return 0;
        if (c == xmodem_can && xmodem_second_cancel()) return 1;
    }
    return 1;
}

int send_file(const std::string& path, int files_left, int64_t bytes_left) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (f == nullptr || ec) {
        if (f != nullptr) std::fclose(f);
        xmodem_cancel_peer();
        return fail("failed to open");
    }
    int64_t time = 0;
    const auto written = fs::last_write_time(path, ec);
    if (!ec)
        time = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::file_clock::to_sys(written).time_since_epoch())
                   .count();
    const std::string base = fs::path(path).filename().string();
    const std::string info =
        zmodem_file_info(base, static_cast<int64_t>(size), time, files_left, bytes_left);
    progress_start('s', base.c_str());
    progress_size(static_cast<int64_t>(size));
    std::memset(block, 0, sizeof block);
    const int zero_length = info.size() <= xmodem_block_size ? xmodem_block_size : xmodem_long_block_size;
    std::memcpy(block, info.data(), std::min<size_t>(info.size(), xmodem_long_block_size));
    int result = 1;
    if (send_until_acknowledged(0, zero_length) == 0 && wait_request() == 0) {
        long number = 0;
        int64_t sent = 0;
        result = 0;
        for (;;) {
            const size_t n = std::fread(block, 1, xmodem_long_block_size, f);
            if (n == 0) {
                if (std::ferror(f)) result = fail("read error");
                break;
            }
            const int length = n <= xmodem_block_size ? xmodem_block_size : xmodem_long_block_size;
            std::memset(block + n, 0x1A, static_cast<size_t>(length) - n);
            if (send_until_acknowledged(++number, length) != 0) {
                result = fail("retry over");
                break;
            }
            sent += static_cast<int64_t>(n);
            progress_bytes(sent);
        }
        if (result == 0 && send_eot() != 0) result = fail("retry over");
    } else {
        fail("retry over");
    }
    std::fclose(f);
    if (result == 0) progress_finish(1, "");
    return result;
}

void finish_command(int result) {
    if (result == 0) {
        dos_beep(880, 50);
    } else {
        dos_beep(440, 50);
        progress_finish(0, ymodem_reason);
    }
}

}  // namespace

int ymodem_receive() {
    start_session();
    for (;;) {
        const int length = receive_block_zero();
        if (length < 0) {
            if (xmodem_stopped) xmodem_cancel_peer();
            return fail("retry over");
        }
        const ZmodemFileInfo info = zmodem_parse_file_info(block, length);
        if (info.name.empty()) {
            // The empty block 0 closes the session.
            xmodem_write_byte(xmodem_ack);
            return 0;
        }
        const std::string name = zmodem_local_name(info.name);
        if (name.empty()) {
            xmodem_cancel_peer();
            return fail("bad file name");
        }
        xmodem_write_byte(xmodem_ack);
        if (receive_file(info, name) != 0) return 1;
    }
}

int ymodem_send(const std::vector<std::string>& paths) {
    start_session();
    check_chosen = false;
    int64_t bytes_left = 0;
    for (const std::string& p : paths) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        if (!ec) bytes_left += static_cast<int64_t>(size);
    }
    if (wait_request() != 0) {
        if (xmodem_stopped) xmodem_cancel_peer();
        return fail("no receiver");
    }
    int files_left = static_cast<int>(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        std::error_code ec;
        const auto size = fs::file_size(paths[i], ec);
        if (send_file(paths[i], files_left, bytes_left) != 0) {
            if (xmodem_stopped) xmodem_cancel_peer();
            return 1;
        }
        --files_left;
        if (!ec) bytes_left -= static_cast<int64_t>(size);
        if (wait_request() != 0) {
            if (xmodem_stopped) xmodem_cancel_peer();
            return fail("no receiver");
        }
    }
    // The empty block 0: no more files.
    std::memset(block, 0, sizeof block);
    if (send_until_acknowledged(0, xmodem_block_size) != 0) return fail("retry over");
    return 0;
}

void ymodem_receive_command() {
    screen_save();
    progress_reset();
    finish_command(ymodem_receive());
    wait_key();
    screen_restore();
}

void ymodem_send_command() {
    static char line[64];
    screen_save();
    show_message("YMODEM Send File Name ? ");
    if (read_line(line, sizeof line) != nullptr) {
        const std::vector<std::string> names = transfer_names_from_line(line);
        if (!names.empty()) {
            progress_reset();
            finish_command(ymodem_send(names));
            wait_key();
        } else if (line[0] != '\0') {
            show_message("no such file");
            wait_key();
        }
    }
    screen_restore();
}
