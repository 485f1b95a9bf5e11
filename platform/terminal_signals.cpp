// Signal handlers do only what is safe there: store to atomics, call the
// program's callback (which stores to an atomic too) and write one byte to a
// pipe that the keyboard read polls.
#include "platform/terminal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

int pipe_fds[2] = {-1, -1};
std::atomic<void (*)()> terminate_callback{nullptr};
volatile std::sig_atomic_t terminated = 0;
std::atomic<unsigned> resizes{0};
std::atomic<bool> have_modes{false};
struct termios emergency_modes;
// The serial line's descriptor and original modes; -1 while there is none.
std::atomic<int> line_fd{-1};
struct termios line_modes;
static_assert(std::atomic<unsigned>::is_always_lock_free);

void make_pipe() {
    if (pipe_fds[0] >= 0) return;
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) pipe_fds[0] = pipe_fds[1] = -1;
}

void on_terminate_signal(int signo) {
    int saved_errno = errno;
    if (terminated) {
        // The first request did not end the program: give the terminal back
        // and end now.
        if (have_modes.load()) tcsetattr(STDIN_FILENO, TCSANOW, &emergency_modes);
        if (int fd = line_fd.load(); fd >= 0) tcsetattr(fd, TCSANOW, &line_modes);
        static const char reset[] = "\x1b[0m\r\n";
        ssize_t ignored = write(STDOUT_FILENO, reset, sizeof reset - 1);
        (void)ignored;
        _exit(128 + signo);
    }
    terminated = 1;
    if (auto cb = terminate_callback.load()) cb();
    if (pipe_fds[1] >= 0) {
        char b = 1;
        ssize_t ignored = write(pipe_fds[1], &b, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

void on_resize_signal(int) { resizes.fetch_add(1); }

}  // namespace

void install_terminate_handlers(void (*on_terminate)()) {
    make_pipe();
    terminate_callback.store(on_terminate);
    struct sigaction sa {};
    sa.sa_handler = on_terminate_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

namespace terminal_signals {

int wake_fd() {
    make_pipe();
    return pipe_fds[0];
}

bool terminate_requested() { return terminated != 0; }

unsigned resize_generation() { return resizes.load(); }

void watch_resize() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = on_resize_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

void set_emergency_modes(const void* termios_modes) {
    have_modes.store(false);
    if (termios_modes == nullptr) return;
    emergency_modes = *static_cast<const struct termios*>(termios_modes);
    have_modes.store(true);
}

void set_emergency_line_modes(int fd, const void* termios_modes) {
    line_fd.store(-1);
    if (fd < 0 || termios_modes == nullptr) return;
    line_modes = *static_cast<const struct termios*>(termios_modes);
    line_fd.store(fd);
}

void clear_emergency_line_modes(int fd) {
    int expected = fd;
    line_fd.compare_exchange_strong(expected, -1);
}

}  // namespace terminal_signals
