// Terminate and resize signals for the terminal back end.
#pragma once

// SIGINT, SIGTERM and SIGHUP call on_terminate (from the signal handler: it
// may only do what is safe there, such as storing to an atomic) and make the
// keyboard report its end at once. A second such signal, when the first did
// not end the program, restores the terminal modes and ends the process.
void install_terminate_handlers(void (*on_terminate)());

namespace terminal_signals {
// Read end of the pipe that a terminate signal makes readable; -1 when it
// could not be made.
int wake_fd();
bool terminate_requested();
// Counts window-size changes (SIGWINCH), from 0.
unsigned resize_generation();
// Installs the SIGWINCH handler (once).
void watch_resize();
// Terminal modes for the second-signal exit to put back; nullptr clears.
void set_emergency_modes(const void* termios_modes);
// The serial line's original modes, which that exit puts back on fd too.
void set_emergency_line_modes(int fd, const void* termios_modes);
// Forgets them if they are fd's (its device is being closed).
void clear_emergency_line_modes(int fd);
}  // namespace terminal_signals
