// A program started through /bin/sh -c on a pty: its output is what the host
// sends, keys go to its input, the screen size is the pty's window size.
#include "link/exec_link.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/console.h"
#include "platform/pty.h"

namespace {

constexpr int wait_ms = 1000;
// A program that ignores the hang-up gets this long before it is killed.
constexpr int hangup_grace_ms = 500;
// Until the screen's size is told, programs see the classic terminal size.
constexpr int initial_rows = 24;
constexpr int initial_cols = 80;

char name_buffer[link_name_size] = "";
std::string command_line;

// The child's record is changed by read (reaping) on the receive thread and by
// open and close on the main thread, and read by the status report.
std::mutex child_mutex;
PtyChild child;
std::atomic<int> master_fd{-1};
std::atomic<int> started_pid{-1};
std::atomic<bool> ended{true};

int exec_open(const LinkOptions& options, const char* terminal_type, std::string& reason) {
    name_buffer[0] = '\0';
    if (!options.exec.given) {
        reason = "no command specified";
        return 0;
    }
    // The profile's terminal type, as a program expects to see it in TERM.
    std::string term = terminal_type != nullptr ? terminal_type : "vt100";
    for (char& c : term) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::lock_guard<std::mutex> guard(child_mutex);
    pty_close(child, hangup_grace_ms);
    if (pty_spawn(options.exec.command.c_str(), term.c_str(), initial_rows, initial_cols, child,
                  reason) != 1) {
        return 0;
    }
    command_line = options.exec.command;
    std::string name = exec_link_name(command_line);
    std::snprintf(name_buffer, sizeof name_buffer, "%s", name.c_str());
    master_fd = child.master;
    started_pid = child.pid;
    ended = false;
    return 1;
}

void exec_close() {
    std::lock_guard<std::mutex> guard(child_mutex);
    master_fd = -1;
    ended = true;
    pty_close(child, hangup_grace_ms);
}

void exec_show_status() {
    std::string text = "exec: " + command_line + "\r\n";
    char line[128];
    {
        std::lock_guard<std::mutex> guard(child_mutex);
        pty_child_reaped(child);
        if (child.pid >= 0) {
            std::snprintf(line, sizeof line, "process %d running\r\n", child.pid);
        } else if (started_pid.load() < 0) {
            std::snprintf(line, sizeof line, "no process\r\n");
        } else if (int code = pty_exit_code(child); code < 0) {
            std::snprintf(line, sizeof line, "process %d ended by signal %d\r\n", started_pid.load(),
                          -code);
        } else {
            std::snprintf(line, sizeof line, "process %d ended, exit status %d\r\n",
                          started_pid.load(), code);
        }
    }
    text += line;
    int rows = 0, cols = 0;
    if (pty_get_size(master_fd.load(), &rows, &cols) == 1) {
        std::snprintf(line, sizeof line, "window %dx%d\r\n", cols, rows);
        text += line;
    }
    console_print(text);
}

// The end comes when the far side is closed and drained, or when the program
// has ended and nothing more arrives within the wait (something it left
// behind may hold the pty open).
int exec_read(unsigned char* buffer, int max) {
    if (ended.load()) return -1;
    int fd = master_fd.load();
    int got = pty_read(fd, buffer, max, wait_ms);
    if (got > 0) return got;
    std::lock_guard<std::mutex> guard(child_mutex);
    if (got == pty_ended) {
        // Closing its side is usually the program's last act: it is reaped
        // here, so that none stays behind as a zombie until dorvik ends.
        pty_wait_child(child, hangup_grace_ms);
        ended = true;
        return -1;
    }
    if (pty_child_reaped(child)) {
        ended = true;
        return -1;
    }
    return 0;
}

int exec_write(const unsigned char* buffer, int n) {
    if (ended.load()) return -1;
    int fd = master_fd.load();
    if (fd < 0) return -1;
    if (buffer == nullptr || n <= 0) return 0;
    int put = pty_write_all(fd, buffer, n);
    return put > 0 ? put : -1;
}

// A pty has no line to hold in BREAK; the program is not told.
void exec_send_break() {}

int exec_flush() { return 1; }

int exec_window_size(int rows, int cols) { return pty_set_size(master_fd.load(), rows, cols); }

}  // namespace

std::string exec_link_name(const std::string& command) {
    std::string name = "exec: " + command;
    for (char& c : name) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    if (name.size() > static_cast<size_t>(link_name_size - 1)) name.resize(link_name_size - 1);
    return name;
}

int exec_link_child_pid() { return started_pid.load(); }

const LinkOps exec_link = {name_buffer,    exec_open,       exec_close,     exec_show_status,
                           exec_read,      exec_write,      exec_send_break, exec_flush,
                           exec_window_size};
