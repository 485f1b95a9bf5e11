/*
 * Runs a shell command line or a named program and waits for it to end. Both entry points build an
 * argument vector for spawn_and_wait, which calls kbd_restore_status, spawns the child, blocks
 * until it is done, then calls kbd_set_status and console_invalidate. Those last steps run even
 * when the spawn fails, so the keyboard calls stay paired. The result is the child's exit status,
 * or -1 when it could not be started or waited for.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

extern char** environ;

namespace {

// Like system(): while the program has the terminal, the keys that raise
// SIGINT or SIGQUIT in cooked mode are meant for it, not for us.
class IgnoreTerminalSignals {
public:
    IgnoreTerminalSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int_);
        sigaction(SIGQUIT, &ignore, &old_quit_);
    }
    ~IgnoreTerminalSignals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
    IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_quit_ {};
};

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so EINTR alone means try
        // again.
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The child gets default signal handling and an empty mask, and none of our
// descriptors beyond the standard three (the link must not stay open in a
// shell the user leaves running in the background).
int spawn_and_wait(bool search_path, const char* file, char* const argv[], bool line_end_after) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // Ignored signals stay ignored across exec, and the guard below ignores SIGINT and SIGQUIT
    // before the spawn; without this reset Ctrl-C would not stop an ordinary child.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGTSTP);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    kbd_restore_status();
    int result = -1;
    {
        // The enclosing block ends the guard's life once the child is done, so the old signal
        // actions are back before the keyboard is set again.
        IgnoreTerminalSignals guard;
        pid_t pid = 0;
        const int error = search_path ? posix_spawnp(&pid, file, &actions, &attributes, argv, environ)
                                      : posix_spawn(&pid, file, &actions, &attributes, argv, environ);
        if (error == 0) result = wait_for(pid);
    }
    if (line_end_after && isatty(STDOUT_FILENO)) {
        static const char line_end[] = "\r\n";
        ssize_t ignored = write(STDOUT_FILENO, line_end, sizeof line_end - 1);
        (void)ignored;
    }
    kbd_set_status();
    console_invalidate();

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

}  // namespace

int process_run_command_line(const char* line, bool line_end_after) {
    if (line == nullptr) return -1;
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {shell, dash_c, const_cast<char*>(line), nullptr};
    return spawn_and_wait(false, shell, argv, line_end_after);
}

int process_run_program(const char* name) {
    if (name == nullptr || *name == '\0') return -1;
    char* argv[] = {const_cast<char*>(name), nullptr};
    // The name doubles as argv[0] and no other arguments are passed; posix_spawnp searches PATH
    // only when the name holds no slash.
    return spawn_and_wait(true, name, argv, false);
}
