// A program on a pseudo-terminal: the pty pair, the child started on its far
// side, the window size, reads with a time-out, writes and the child's end.
#pragma once
#include <string>

struct PtyChild {
    int master = -1;  // our side of the pair, close-on-exec
    int pid = -1;     // the child, -1 once reaped
    int status = 0;   // its wait status once reaped
};

// Opens a pty pair sized rows x cols and runs `/bin/sh -c command` on its far
// side: in a session of its own with the pty as controlling terminal and as
// standard input, output and error, TERM set to term, no other descriptor of
// ours, every signal at its default and none blocked. 1 on success; 0 with
// the cause in reason, nothing left open.
int pty_spawn(const char* command, const char* term, int rows, int cols, PtyChild& child,
              std::string& reason);

// Sets the pty's window size, which sends SIGWINCH to the program in front
// on it. 1 when set.
int pty_set_size(int master, int rows, int cols);
// The pty's window size; 1 when it could be read.
int pty_get_size(int master, int* rows, int* cols);

// Results of pty_read besides a count.
constexpr int pty_nothing = 0;  // nothing within the wait, or interrupted
constexpr int pty_ended = -1;   // the far side is closed and everything it wrote was read

// Waits up to timeout_ms for output of the program and reads up to max
// bytes of it: the count, or one of the results above.
int pty_read(int master, unsigned char* buffer, int max, int timeout_ms);
// Writes all n bytes, continuing after partial writes and signals. Returns
// the number written: fewer than n means the far side is gone.
int pty_write_all(int master, const unsigned char* data, int n);

// Reaps the child when it has ended; true when it has (now or before).
bool pty_child_reaped(PtyChild& child);
// Waits up to timeout_ms for the child to end and reaps it; true when it has.
bool pty_wait_child(PtyChild& child, int timeout_ms);
// The exit status of a reaped child, or minus the signal that ended it.
int pty_exit_code(const PtyChild& child);
// Closes our side and ends the child: SIGHUP to its process group, then
// SIGKILL when it is still there after grace_ms; always reaps it.
void pty_close(PtyChild& child, int grace_ms);
