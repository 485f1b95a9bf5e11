/*
 * Spawns a child whose two output streams share one pipe, drains that pipe to its end and only
 * then reaps the child and works out the result. The pipe and the spawn actions sit in RAII
 * holders, so each early return releases what was set up so far and hands back a result that still
 * says not started.
 */
#include "platform/run_capture.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        // Forgetting the number keeps the destructor from closing it a second time, when it may
        // already belong to another file.
        fd[i] = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ready = false;
    SpawnActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

CaptureResult run_capture(const std::vector<std::string>& argv, size_t max_output) {
    CaptureResult result;
    if (argv.empty()) return result;

    Pipe out;
    if (::pipe2(out.fd, O_CLOEXEC) != 0) return result;
    SpawnActions spawn;
    if (!spawn.ready) return result;
    posix_spawn_file_actions_t* a = &spawn.actions;
    if (posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(a, out.fd[1], 1) != 0 ||
        posix_spawn_file_actions_adddup2(a, out.fd[1], 2) != 0)
        return result;

    std::vector<char*> args;
    for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], a, nullptr, args.data(), environ) != 0) return result;
    result.started = true;
    // The parent's write end has to go before the loop: while it is open, read never reports end
    // of file.
    out.close_end(1);

    char chunk[4096];
    for (;;) {
        ssize_t r = ::read(out.fd[0], chunk, sizeof chunk);
        if (r > 0) {
            // The kept text never exceeds max_output, so this cannot wrap. With a limit of 5000, a
            // first chunk of 4096 leaves room for 904.
            size_t room = max_output - result.output.size();
            result.output.append(chunk, static_cast<size_t>(r) < room ? r : room);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;
    }

    int wstatus = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &wstatus, 0);
    } while (w < 0 && errno == EINTR);
    if (w == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    // The exec of a program that does not exist shows as the child's status
    // 127 with nothing written.
    if (result.status == 127 && result.output.empty()) result.started = false;
    return result;
}
