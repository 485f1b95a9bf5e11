#include "core/workers.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/resize.h"
#include "core/startup.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/link_options.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "transfer/autostart.h"

namespace {
std::atomic<bool> link_end{false};  // the receive thread ended because read failed

// Set before the receive thread starts and only read by it.
struct Reconnect {
    bool on = false;
    LinkOptions options;
    std::string terminal_type;
};
Reconnect reconnect;

// Waits about a second in steps short enough for the quit flag.
bool wait_a_second() {
    for (int i = 0; i < 10; ++i) {
        if (quit_flag.load() != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return quit_flag.load() == 0;
}

// Closes the lost link and opens it again every second; true once it is
// back, false when the quit flag ended the wait.
bool reopen_link() {
    {
        // No write is half-way through the link while it is closed.
        std::lock_guard<std::mutex> writing(link_write_mutex);
        current_link->close();
    }
    while (wait_a_second()) {
        std::string reason;
        std::lock_guard<std::mutex> guard(link_mutex);
        if (current_link->open(reconnect.options, reconnect.terminal_type.c_str(), reason) == 1) {
            return true;
        }
    }
    return false;
}
}  // namespace

bool link_failed() { return link_end.load(); }

void workers_reset() { link_end = false; }

void workers_set_reconnect(bool on, const LinkOptions& options, const char* terminal_type) {
    reconnect.on = on;
    reconnect.options = options;
    reconnect.terminal_type = terminal_type != nullptr ? terminal_type : "";
}

void receive_thread() {
    static unsigned char buffer[1024];
    while (quit_flag.load() == 0) {
        int n;
        {
            std::lock_guard<std::mutex> guard(link_mutex);
            n = current_link->read(buffer, sizeof buffer);
        }
        if (n < 0 && reconnect.on && quit_flag.load() == 0) {
            // Drawn where the host's text stopped, like the closing line;
            // what was queued before it is drawn first.
            queue_put_local("connection lost, waiting\r\n");
            if (reopen_link()) continue;
            break;
        }
        if (n < 0) {
            link_end = true;
            break;
        }
        if (n > 0) queue_put(buffer, n);
    }
    queue_put_local("connection closed\r\n");
    quit_flag = 1;
}

namespace {
// `own`: the batch starts with a text of the program's own, which the
// host's last bytes must not take as the end of theirs.
void draw_batch(const unsigned char* bytes, int n, bool own) {
    std::lock_guard<std::mutex> guard(display_mutex);
    if (own) emulation_end_host_text();
    current_emulation->receive(bytes, n);
    screen_flush();
}
}  // namespace

void display_thread() {
    static unsigned char buffer[1024];
    {
        std::lock_guard<std::mutex> guard(display_mutex);
        current_emulation->reset();
    }
    while (quit_flag.load() == 0) {
        bool own = false;
        int n = queue_get_for_display(buffer, sizeof buffer, &own);
        resize_follow(n > 0);
        if (n <= 0) continue;
        // A transfer the host starts takes the rest: the display stops
        // taking bytes and the keyboard thread runs it.
        const int shown = autostart_scan(buffer, n);
        if (shown > 0) draw_batch(buffer, shown, own);
        if (shown < n) {
            queue_pause_display(true);
            kbd_wake();
        }
    }
    // Whatever came before the end ("connection closed" among it) is still
    // drawn; while the keyboard loop holds the display that waits for the
    // hold to end, which the loop's end brings at the latest. The receive
    // thread puts its last bytes before it sets the quit flag.
    while (queue_count() > 0) {
        bool own = false;
        int n = queue_get_for_display(buffer, sizeof buffer, &own);
        if (n > 0) draw_batch(buffer, n, own);
    }
    quit_flag = 1;
}
