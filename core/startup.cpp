#include "core/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

#include "core/identity.h"
#include "core/keyboard_loop.h"
#include "core/options.h"
#include "transfer/transfer_options.h"
#include "core/resize.h"
#include "core/usage.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "emulation/utf8.h"
#include "link/exec_link.h"
#include "link/link.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "platform/terminal_signals.h"
#include "screen/screen.h"
#include "screen/session_log.h"


char title_buffer[256] = "";
std::FILE* log_file = nullptr;
std::mutex display_mutex;
std::mutex link_mutex;

namespace {
std::atomic<bool> exit_routine_armed{false};
std::atomic<bool> exit_routine_done{false};
std::thread receive_worker;
std::thread display_worker;
}  // namespace

const LinkOps* select_link(const Options& options) {
    switch (options.link_choice) {
    case LinkChoice::network:
        return &network_link;
    case LinkChoice::raw:
        return &raw_link;
    case LinkChoice::exec:
        return &exec_link;
    case LinkChoice::serial:
        break;
    }
    return &serial_link;
}

const EmulationOps* select_emulation(const Options& options) {
    switch (options.line_code) {
    case LineCode::euc:
        return &euc_emulation;
    case LineCode::jis7:
        return &jis7_emulation;
    case LineCode::jis8:
        return &jis8_emulation;
    case LineCode::utf8:
        return &utf8_emulation;
    case LineCode::sjis:
        break;
    }
    return &sjis_emulation;
}

void open_log_file(const Options& options) {
    if (options.log && log_file == nullptr) log_file = std::fopen("dorvik.log", "w");
}

int open_link_reporting(const LinkOps& link, const LinkOptions& options, const char* terminal_type) {
    std::string reason;
    if (link.open(options, terminal_type, reason) == 1) return 1;
    if (!reason.empty()) {
        std::fprintf(stderr, "%s : %s\n", program_name != nullptr ? program_name : "dorvik",
                     reason.c_str());
    }
    return 0;
}

void exit_routine(int) {
    if (!exit_routine_armed.load()) return;
    if (exit_routine_done.exchange(true)) return;
    // The screen's last picture goes into the session log before anything
    // else touches it.
    session_log_end();
    if (current_link != nullptr) current_link->close();
    screen_park_cursor();
    console_restore_terminal();
    if (std::string failure = session_log_take_failure(); !failure.empty())
        std::fprintf(stderr, "%s : %s\n", program_name != nullptr ? program_name : "dorvik", failure.c_str());
    if (log_file != nullptr) {
        std::fclose(log_file);
        log_file = nullptr;
    }
}

namespace {

void exit_handler() { exit_routine(0); }

[[noreturn]] void fail(const char* reason, int status) {
    std::fprintf(stderr, "%s : %s\n", program_name, reason);
    std::exit(status);
}

// A failure after the link opened and before the exit routine is armed:
// the link is closed here (a serial port gets its own settings back) and
// the user's terminal restored.
[[noreturn]] void fail_after_open(const char* reason) {
    current_link->close();
    console_restore_terminal();
    fail(reason, 1);
}

// The title goes into Shift-JIS cells: a device path or command from the
// system is in the locale's code, and is cut only between characters.
void set_title(const char* link_name, const char* emulation_name) {
    char text[sizeof title_buffer * 2];
    std::snprintf(text, sizeof text, " %s - %s - %s ", version_string, link_name, emulation_name);
    const std::string cells = locale_text::to_sjis(text);
    size_t length = 0;
    while (length < cells.size()) {
        const unsigned char b = static_cast<unsigned char>(cells[length]);
        const size_t step = sjis::is_lead(b) && length + 1 < cells.size() ? 2 : 1;
        if (length + step >= sizeof title_buffer) break;
        length += step;
    }
    std::memcpy(title_buffer, cells.data(), length);
    title_buffer[length] = '\0';
}

void stop_workers() {
    quit_flag = 1;
    if (receive_worker.joinable()) receive_worker.join();
    if (display_worker.joinable()) display_worker.join();
}

}  // namespace

int dorvik_main(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) program_name = argv[0];
    const Options options = options_read_with(argc, argv, std::getenv("DORVIK"));
    if (int status = usage_print(options.usage, stdout); status >= 0) return status;

    // Sockets need no library start-up here; a peer that goes away must not
    // kill the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    open_log_file(options);
    if (!options.logfile.empty()) {
        std::string reason;
        if (session_log_open(options.logfile.c_str(), std::time(nullptr), reason) != 1)
            fail(reason.c_str(), 1);
    }
    current_emulation = select_emulation(options);
    if (options.ansi) current_emulation = emulation_with_ansi(current_emulation);
    current_link = select_link(options);
    transfer_options = options.transfer;

    if (open_link_reporting(*current_link, options.link, current_emulation->terminal_type) != 1) {
        fail("failed to setup communication", 1);
    }

    set_title(current_link->name, current_emulation->name);

    // Extended cells only for the profile and the line code that need them.
    const bool console_ok = console_use_terminal() == 1;
    if (console_ok) {
        console_use_ext(options.ansi || options.line_code == LineCode::utf8);
        screen.styled = options.ansi;
        key_decoder_pass_utf8(options.line_code == LineCode::utf8);
    }
    if (!console_ok || display_setup(options.display, title_buffer) != 1) {
        fail_after_open("failed to setup display");
    }
    resize_watch(options.display);
    // The host area is the rows below the title; a link that can tell the
    // host its size does so as soon as the size is known.
    if (current_link->window_size != nullptr) current_link->window_size(screen.rows - 1, screen.cols);
    if (queue_init() != 1) fail_after_open("failed to setup queue");
    exit_routine_armed = true;
    if (std::atexit(exit_handler) != 0) {
        exit_routine_armed = false;
        fail_after_open("cannot set exit routine");
    }
    install_terminate_handlers([] { quit_flag = 1; });
    // A program on a pty that ends has ended the session: only lines wait.
    workers_set_reconnect(options.link.reconnect && options.link_choice != LinkChoice::exec,
                          options.link, current_emulation->terminal_type);

    try {
        receive_worker = std::thread(receive_thread);
        display_worker = std::thread(display_thread);
    } catch (const std::system_error&) {
        quit_flag = 1;
        if (receive_worker.joinable()) receive_worker.join();
        fail("failed to start Recv/Disp threads", 3);
    }

    keyboard_loop();

    // Both workers end within about a second of the quit flag; only then is
    // the link closed and the terminal given back.
    stop_workers();
    exit_routine(0);
    return 0;
}
