// The one-line progress report transfers keep on the message line: a packet
// count (Kermit, as before), or bytes with percent, rate and time left for a
// transfer that counts bytes.
#pragma once
#include <cstdint>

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

// Byte counting instead of packets for the file just started: size is the
// whole file's length in bytes, negative when unknown (then only bytes and
// rate show). The line becomes "Receiving  <name> 45% 1.2M/2.6M 11.2K/s
// 0:12 left", always within 80 columns (the name is cut to fit). The rate is
// measured from this call.
void progress_size(int64_t size);
// Bytes of the file done so far (a position: it may go back after an error
// is repaired). The line is formatted each time and shown at most ten times
// a second; the first call, and each one that reaches the size, always show.
void progress_bytes(int64_t done);

// The line last formatted, and the packet count (for tests and callers that
// need to read the state back).
const char* progress_line();
long progress_packets();
