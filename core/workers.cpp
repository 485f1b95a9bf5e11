#include "core/workers.h"

#include <atomic>
#include <mutex>

#include "core/resize.h"
#include "core/startup.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/receive_queue.h"
#include "screen/screen.h"

namespace {
std::atomic<bool> link_end{false};  // the receive thread ended because read failed
}  // namespace

bool link_failed() { return link_end.load(); }

void workers_reset() { link_end = false; }

void receive_thread() {
    static unsigned char buffer[1024];
    while (quit_flag.load() == 0) {
        int n;
        {
            std::lock_guard<std::mutex> guard(link_mutex);
            n = current_link->read(buffer, sizeof buffer);
        }
        if (n < 0) {
            link_end = true;
            break;
        }
        if (n > 0) queue_put(buffer, n);
    }
    static const char closed[] = "connection closed\r\n";
    queue_put(reinterpret_cast<const unsigned char*>(closed), sizeof closed - 1);
    quit_flag = 1;
}

namespace {
void draw_batch(const unsigned char* bytes, int n) {
    std::lock_guard<std::mutex> guard(display_mutex);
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
        int n = queue_get_for_display(buffer, sizeof buffer);
        resize_follow(n > 0);
        if (n > 0) draw_batch(buffer, n);
    }
    // Whatever came before the end ("connection closed" among it) is still
    // drawn; while the keyboard loop holds the display that waits for the
    // hold to end, which the loop's end brings at the latest. The receive
    // thread puts its last bytes before it sets the quit flag.
    while (queue_count() > 0) {
        int n = queue_get_for_display(buffer, sizeof buffer);
        if (n > 0) draw_batch(buffer, n);
    }
    quit_flag = 1;
}
