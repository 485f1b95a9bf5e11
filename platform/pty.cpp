/*
 * Starts a shell command on the far side of a new pseudo-terminal and carries its bytes, window
 * size and exit through the master descriptor. pty_spawn fills a PtyChild, which the later calls
 * share: reads, writes and resizing take its master, while the waiting calls and pty_close take
 * the whole struct. The pid doubles as the reaping state: it turns -1 once the child has been
 * collected, and status means something only from then on. pty_close works from any of these
 * states, since it skips a master or child that is already gone.
 */
#include "platform/pty.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

void sleep_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into t, so a signal only splits the sleep and
    // does not lengthen it.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Monotonic, so a change of the wall clock cannot stretch or cut short a deadline.
long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The environment handed to the child: ours with TERM replaced. Built before
// the fork, since the child may only make async-signal-safe calls.
std::vector<std::string> child_environment(const char* term) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "TERM=", 5) == 0) continue;
        out.emplace_back(*e);
    }
    out.emplace_back(std::string("TERM=") + (term != nullptr ? term : "vt100"));
    return out;
}

void close_from_three() {
#ifdef SYS_close_range
    // A non-zero result, as from a kernel without this call, falls through to closing the
    // descriptors one by one.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) close(fd);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(int slave, char* const argv[], char* const envp[]) {
    // exec resets caught signals by itself but keeps ignored ones ignored, and the blocked mask
    // survives it too, so both are cleared here.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // The order matters: only a session leader without a controlling terminal can take one, and
    // setsid makes the child exactly that.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
    if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) _exit(127);
    // dup2 onto itself keeps close-on-exec.
    for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_SETFD, 0);
    close_from_three();
    execve("/bin/sh", argv, envp);
    static const char failed[] = "cannot run /bin/sh\r\n";
    ssize_t ignored = write(2, failed, sizeof failed - 1);
    (void)ignored;
    _exit(127);
}

}  // namespace

int pty_spawn(const char* command, const char* term, int rows, int cols, PtyChild& child,
              std::string& reason) {
    child = PtyChild{};
    if (command == nullptr) {
        reason = "no command specified";
        return 0;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        reason = std::string("failed to open a pty: ") + std::strerror(errno);
        return 0;
    }
    char slave_name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        reason = std::string("failed to open a pty: ") + std::strerror(errno);
        close(master);
        return 0;
    }
    // Opened here, before the fork: the master never sees a far side that is
    // not open yet (which it would report as closed).
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        reason = std::string("failed to open a pty: ") + std::strerror(errno);
        close(master);
        return 0;
    }
    // Sized before the fork, so the program finds the right dimensions however early it asks.
    pty_set_size(master, rows, cols);

    std::vector<std::string> environment = child_environment(term);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    // These pointers lead into the strings of environment, which must stay alive and unchanged
    // until the fork has copied them.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string shell = "sh", dash_c = "-c", line = command;
    char* argv[] = {shell.data(), dash_c.data(), line.data(), nullptr};

    pid_t pid = fork();
    if (pid < 0) {
        reason = std::string("failed to start the command: ") + std::strerror(errno);
        close(slave);
        close(master);
        return 0;
    }
    if (pid == 0) start_child(slave, argv, envp.data());
    // While the parent held this copy, the far side would still count as open and pty_read would
    // not report the end after the child exits.
    close(slave);
    child.master = master;
    child.pid = pid;
    return 1;
}

int pty_set_size(int master, int rows, int cols) {
    if (master < 0 || rows <= 0 || cols <= 0 || rows > 65535 || cols > 65535) return 0;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    return ioctl(master, TIOCSWINSZ, &size) == 0 ? 1 : 0;
}

int pty_get_size(int master, int* rows, int* cols) {
    winsize size{};
    if (master < 0 || ioctl(master, TIOCGWINSZ, &size) != 0) return 0;
    *rows = size.ws_row;
    *cols = size.ws_col;
    return 1;
}

int pty_read(int master, unsigned char* buffer, int max, int timeout_ms) {
    if (master < 0) return pty_ended;
    if (max <= 0) return pty_nothing;
    pollfd p{master, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return pty_nothing;
    if (ready < 0) return pty_ended;
    // With the far side closed the master reports EIO, but only once the
    // kernel has handed over everything still on its way: reading until then
    // loses none of the program's last output.
    ssize_t got = read(master, buffer, static_cast<size_t>(max));
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return pty_nothing;
    return pty_ended;
}

int pty_write_all(int master, const unsigned char* data, int n) {
    if (master < 0) return 0;
    int done = 0;
    while (done < n) {
        ssize_t put = write(master, data + done, static_cast<size_t>(n - done));
        if (put > 0) {
            done += static_cast<int>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        break;
    }
    return done;
}

bool pty_child_reaped(PtyChild& child) {
    if (child.pid < 0) return true;
    int status = 0;
    pid_t r = waitpid(child.pid, &status, WNOHANG);
    // ECHILD means there is no such child left to collect; status then stays 0, which
    // pty_exit_code reads as a normal exit with 0.
    if (r == child.pid || (r < 0 && errno == ECHILD)) {
        child.status = status;
        child.pid = -1;
        return true;
    }
    return false;
}

bool pty_wait_child(PtyChild& child, int timeout_ms) {
    long long end = now_ms() + timeout_ms;
    while (!pty_child_reaped(child)) {
        // Tested after the reaping attempt, so a time-out of 0 still checks the child once.
        if (now_ms() >= end) return false;
        sleep_ms(10);
    }
    return true;
}

int pty_exit_code(const PtyChild& child) {
    // Exit status 3 gives 3, while death by SIGKILL gives -9, so the sign tells the two apart.
    if (WIFSIGNALED(child.status)) return -WTERMSIG(child.status);
    return WEXITSTATUS(child.status);
}

void pty_close(PtyChild& child, int grace_ms) {
    if (child.master >= 0) {
        close(child.master);
        child.master = -1;
    }
    if (pty_child_reaped(child)) return;
    // The child leads its own process group; what it started in front goes too.
    kill(-child.pid, SIGHUP);
    // Sent to the pid as well, because a child that has not yet reached setsid has no group under
    // its own number.
    kill(child.pid, SIGHUP);
    if (pty_wait_child(child, grace_ms)) return;
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.status = status;
    child.pid = -1;
}
