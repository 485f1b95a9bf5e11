// The one-line progress report Kermit transfers keep on the message line.
#pragma once

constexpr int progress_name_size = 32;    // 31 characters and the NUL
constexpr int progress_line_size = 128;   // 127 characters and the NUL

void progress_reset();
// direction 'r' shows "Receiving", anything else "Sending". The name is a file
// name in the locale's code; it is shown in the console's code.
void progress_start(char direction, const char* name);
void progress_step();
// Shows the final line (Complete, or Failed by reason), then returns to the
// initial values without showing them.
void progress_finish(int success, const char* reason);
// Shows the host's error text, the first length bytes as received.
void progress_host_abort(const char* text, int length);

// The line last formatted, and the packet count (for tests and callers that
// need to read the state back).
const char* progress_line();
long progress_packets();
