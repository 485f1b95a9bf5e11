// The user's terminal as the console: the renderer draws changed cells on
// standard output, keys come from standard input in raw mode.
//
// Shows are paced to the terminal: a show copies the changed rows of the
// logical buffer and wakes a painter thread, which draws everything pending
// as one frame. While a frame is being written (a slow terminal) or less than
// a frame time after the last one (a flood), later shows coalesce into the
// next frame; the logical buffer itself is always complete. A show after a
// quiet moment, such as a keystroke's echo, is drawn at once.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/console_backend.h"
#include "platform/key_decoder.h"
#include "platform/renderer.h"
#include "platform/terminal_signals.h"

namespace {

using Clock = std::chrono::steady_clock;
// How long the rest of a key sequence (ESC [ A ...) may take to arrive.
constexpr auto sequence_wait = std::chrono::milliseconds(40);
constexpr auto bell_spacing = std::chrono::milliseconds(100);
// Shortest time between two frames under a flood: well inside the 16 ms a
// keystroke's echo may take, and far fewer bytes than drawing every show.
constexpr auto frame_time = std::chrono::milliseconds(8);

// What the painter draws next: a copy of the changed rows, taken by the
// thread that changed the buffer, so the painter never reads cells that are
// being written.
struct Pending {
    std::vector<uint16_t> cells;
    std::vector<uint64_t> ext;  // the extended cells beside them; empty without them
    int rows = 0;
    int cols = 0;
    int first_row = INT_MAX;   // rows [first_row, end_row) changed since the last frame
    int end_row = 0;
    bool cursor = false;       // the cursor moved since the last frame
    int cursor_row = 0;
    int cursor_col = 0;
};

struct Terminal {
    // Guards the renderer's shadow and the pending frame. Taken before
    // write_mutex, never after it.
    std::mutex out_mutex;
    // Held for every write to the terminal, so that a bell from another
    // thread never splits an escape sequence and frames keep their order.
    std::mutex write_mutex;
    std::condition_variable wake;   // a frame is pending
    Pending pending;
    Clock::time_point last_frame{};
    bool painter_started = false;
    RenderState render;
    int win_rows = 0;
    int win_cols = 0;
    unsigned seen_resizes_render = 0;
    unsigned seen_resizes_mode = 0;
    bool have_modes = false;
    struct termios saved_modes {};
    bool restored = false;
    std::atomic<int64_t> last_bell{0};

    std::mutex kbd_mutex;
    std::deque<KeyRecord> keys;
    Clock::time_point last_byte{};
    bool keyboard_ended = false;
};
// Never destroyed: the painter thread waits on it until the process ends.
Terminal& term = *new Terminal;

void query_window(int* rows, int* cols) {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) ws.ws_row = ws.ws_col = 0;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
}

// Writes all of `s`; called with out_mutex held.
void write_out(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return;
        } else {
            return;  // the terminal is gone; nothing to show on
        }
    }
}

// Picks up a window-size change for the renderer; with out_mutex held.
void follow_window() {
    unsigned g = terminal_signals::resize_generation();
    if (g == term.seen_resizes_render && term.win_rows > 0) return;
    term.seen_resizes_render = g;
    query_window(&term.win_rows, &term.win_cols);
    // The terminal may have rewrapped or cleared its picture.
    render_invalidate(term.render);
}

bool frame_pending() { return term.pending.first_row < term.pending.end_row || term.pending.cursor; }

// Renders the pending frame into `out` and clears it; with out_mutex held.
void render_pending(std::string& out) {
    Pending& p = term.pending;
    follow_window();
    if (p.first_row < p.end_row && p.cols > 0)
        render_rows(term.render, p.cells.data(), p.rows, p.cols, p.first_row, p.end_row, term.win_rows,
                    term.win_cols, out, p.ext.empty() ? nullptr : p.ext.data());
    // Drawing moved the terminal's cursor; it goes back to the console's.
    render_cursor(term.render, p.cursor_row, p.cursor_col, out);
    p.first_row = INT_MAX;
    p.end_row = 0;
    p.cursor = false;
}

// Draws what is pending now, on the caller's thread; with out_mutex held.
// Used before the terminal is handed to someone else, so nothing is drawn
// over what they write.
void draw_pending_now() {
    if (!frame_pending() || term.restored) return;
    std::string out;
    render_pending(out);
    std::lock_guard<std::mutex> w(term.write_mutex);
    if (!out.empty()) write_out(out);
    term.last_frame = Clock::now();
}

void painter() {
    std::unique_lock<std::mutex> lock(term.out_mutex);
    for (;;) {
        term.wake.wait(lock, [] { return frame_pending() && !term.restored; });
        // Under a flood the next frame waits for its time; the shows that
        // arrive meanwhile join it.
        term.wake.wait_until(lock, term.last_frame + frame_time, [] { return term.restored; });
        if (term.restored || !frame_pending()) continue;
        std::string out;
        render_pending(out);
        // The frame is written outside out_mutex, so shows go on while the
        // terminal takes it; write_mutex is taken first, so frames and
        // other writes keep their order.
        std::unique_lock<std::mutex> w(term.write_mutex);
        lock.unlock();
        if (!out.empty()) write_out(out);
        w.unlock();
        lock.lock();
        term.last_frame = Clock::now();
    }
}

void note_cursor(int row, int col) {
    term.pending.cursor = true;
    term.pending.cursor_row = row;
    term.pending.cursor_col = col;
}

void t_show(size_t first_cell, size_t end_cell) {
    std::lock_guard<std::mutex> g(term.out_mutex);
    if (term.restored) return;
    int rows = console_detail::rows(), cols = console_detail::cols();
    if (cols <= 0 || rows <= 0) return;
    Pending& p = term.pending;
    // The painter sleeps on the condition only while nothing is pending; a
    // frame already waiting for its time needs no wake-up.
    const bool wake = !frame_pending();
    int first = static_cast<int>(first_cell / cols), end = static_cast<int>((end_cell - 1) / cols) + 1;
    const uint64_t* plane = console_detail::ext_cells();
    if (p.rows != rows || p.cols != cols || (plane != nullptr) != !p.ext.empty()) {
        // A new size, or extended cells come or go: everything is copied and drawn.
        p.rows = rows;
        p.cols = cols;
        p.cells.assign(static_cast<size_t>(rows) * cols, 0);
        if (plane != nullptr)
            p.ext.assign(static_cast<size_t>(rows) * cols, 0);
        else
            p.ext.clear();
        first = 0;
        end = rows;
    }
    end = std::min(end, rows);
    if (first >= end) return;
    p.first_row = std::min(p.first_row, first);
    p.end_row = std::max(p.end_row, end);
    // Only the rows this show changed are copied; rows changed by earlier
    // shows were copied then.
    std::memcpy(p.cells.data() + static_cast<size_t>(first) * cols, console_detail::cells() + static_cast<size_t>(first) * cols,
                static_cast<size_t>(end - first) * cols * sizeof(uint16_t));
    if (plane != nullptr)
        console_detail::copy_ext(p.ext.data() + static_cast<size_t>(first) * cols, static_cast<size_t>(first) * cols,
                                 static_cast<size_t>(end - first) * cols);
    note_cursor(console_detail::cursor_row(), console_detail::cursor_col());
    if (wake) term.wake.notify_one();
}

void t_shown(size_t, size_t) {}

void t_cursor(int row, int col) {
    std::lock_guard<std::mutex> g(term.out_mutex);
    if (term.restored) return;
    const bool wake = !frame_pending();
    note_cursor(row, col);
    if (wake) term.wake.notify_one();
}

// The pending copy holds the whole picture as last shown; all of it becomes
// pending, and the painter's next frame finds the new window and draws it
// from the start.
void t_follow_window() {
    std::lock_guard<std::mutex> g(term.out_mutex);
    if (term.restored || terminal_signals::resize_generation() == term.seen_resizes_render) return;
    Pending& p = term.pending;
    if (p.rows <= 0 || p.cols <= 0) return;
    const bool wake = !frame_pending();
    p.first_row = 0;
    p.end_row = p.rows;
    p.cursor = true;
    if (wake) term.wake.notify_one();
}

bool t_window(int* rows, int* cols) {
    unsigned g = terminal_signals::resize_generation();
    if (g == term.seen_resizes_mode) return false;
    term.seen_resizes_mode = g;
    query_window(rows, cols);
    return true;
}

// A mode fits when the window holds it; the screen then uses its top-left part.
bool t_accepts(int rows, int cols) {
    int wr, wc;
    query_window(&wr, &wc);
    return rows <= wr && cols <= wc;
}

void t_mode_changed() {
    std::lock_guard<std::mutex> g(term.out_mutex);
    render_invalidate(term.render);
}

void start_painter() {
    std::lock_guard<std::mutex> g(term.out_mutex);
    if (term.painter_started) return;
    term.painter_started = true;
    std::thread(painter).detach();
}

// Delivers what the decoder holds once the rest of a sequence is overdue.
void expire_sequence() {
    if (!key_decoder_pending() || Clock::now() - term.last_byte < sequence_wait) return;
    key_decoder_timeout(term.keys);
    if (key_decoder_pending()) key_decoder_reset();
}

int t_kbd(KeyRecord* key, int wait_flag) {
    std::lock_guard<std::mutex> g(term.kbd_mutex);
    *key = KeyRecord{};
    for (;;) {
        expire_sequence();
        if (!term.keys.empty()) {
            *key = term.keys.front();
            term.keys.pop_front();
            if (key->status == 0) key->status = 1;
            return 0;
        }
        if (term.keyboard_ended || terminal_signals::terminate_requested()) return -1;
        if (wait_flag == 2 && console_detail::take_keyboard_wake()) return 0;
        int timeout = -1;
        if (key_decoder_pending()) {
            auto left = sequence_wait - (Clock::now() - term.last_byte);
            timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
        }
        if (wait_flag == 1) timeout = 0;
        // A negative descriptor is left out by poll.
        struct pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                                {terminal_signals::wake_fd(), POLLIN, 0},
                                {wait_flag == 2 ? console_detail::keyboard_wake_fd() : -1, POLLIN, 0}};
        int r = poll(fds, 3, timeout);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            term.keyboard_ended = true;
            return -1;
        }
        if (r == 0) {
            if (wait_flag == 1) return 0;
            continue;
        }
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) return -1;
        if (fds[2].revents & POLLIN) continue;
        if (fds[0].revents & POLLNVAL) {
            term.keyboard_ended = true;
            return -1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[256];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                term.last_byte = Clock::now();
                key_decoder_feed(buf, static_cast<size_t>(n), term.keys);
            } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            } else {
                // End of input or an error: the keyboard is gone.
                term.keyboard_ended = true;
                return -1;
            }
        }
    }
}

void t_kbd_set_status() {
    if (!term.have_modes) return;
    struct termios raw = term.saved_modes;
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// The user's own modes and colours, for a program run from a command.
void t_kbd_restore_status() {
    std::lock_guard<std::mutex> g(term.out_mutex);
    draw_pending_now();
    if (term.have_modes) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved_modes);
    if (term.restored) return;
    std::lock_guard<std::mutex> w(term.write_mutex);
    write_out("\x1b[0m");
    render_forget_attribute(term.render);
}

void t_beep(int, int) {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    int64_t last = term.last_bell.load();
    if (last != 0 && now - last < bell_spacing.count()) return;
    if (!term.last_bell.compare_exchange_strong(last, now)) return;
    std::lock_guard<std::mutex> g(term.out_mutex);
    std::lock_guard<std::mutex> w(term.write_mutex);
    if (!term.restored) write_out("\a");
}

void t_text(const char*, size_t) {}

void t_invalidate() {
    std::lock_guard<std::mutex> g(term.out_mutex);
    render_invalidate(term.render);
}

void t_restore() {
    std::lock_guard<std::mutex> g(term.out_mutex);
    // What was shown last is drawn before the terminal is given back.
    draw_pending_now();
    if (term.have_modes) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved_modes);
    if (term.restored) return;
    term.restored = true;
    term.wake.notify_one();
    std::lock_guard<std::mutex> w(term.write_mutex);
    int rows, cols;
    query_window(&rows, &cols);
    // A new line from the last one scrolls the picture up by one, so that
    // what runs next starts on a clean last line and nothing drawn is lost.
    std::string out = "\x1b[0m\x1b[" + std::to_string(rows > 0 ? rows : 1) + "H\r\n";
    write_out(out);
}

const ConsoleBackend terminal_backend = {
    .show = t_show,
    .shown = t_shown,
    .set_cursor = t_cursor,
    .window_changed = t_window,
    .follow_window = t_follow_window,
    .accepts_size = t_accepts,
    .mode_changed = t_mode_changed,
    .kbd_char_in = t_kbd,
    .kbd_set_status = t_kbd_set_status,
    .kbd_restore_status = t_kbd_restore_status,
    .beep = t_beep,
    .wrote_text = t_text,
    .invalidate = t_invalidate,
    .restore = t_restore,
};

void restore_at_exit() { console_restore_terminal(); }

}  // namespace

int console_use_terminal() {
    if (!isatty(STDOUT_FILENO)) return 0;
    if (console_detail::current() == &terminal_backend && !term.restored) return 1;
    term.have_modes = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &term.saved_modes) == 0;
    terminal_signals::set_emergency_modes(term.have_modes ? &term.saved_modes : nullptr);
    terminal_signals::watch_resize();
    terminal_signals::wake_fd();
    {
        std::lock_guard<std::mutex> g(term.out_mutex);
        term.restored = false;
        term.pending = Pending{};
        render_invalidate(term.render);
        term.seen_resizes_render = term.seen_resizes_mode = terminal_signals::resize_generation();
        query_window(&term.win_rows, &term.win_cols);
    }
    {
        std::lock_guard<std::mutex> g(term.kbd_mutex);
        term.keys.clear();
        term.keyboard_ended = false;
        key_decoder_reset();
    }
    console_detail::install(&terminal_backend, term.win_rows, term.win_cols);
    start_painter();
    // Start-up failures and other exits that skip the program's own exit
    // routine still give the terminal back.
    static bool registered = false;
    if (!registered) registered = std::atexit(restore_at_exit) == 0;
    return 1;
}
