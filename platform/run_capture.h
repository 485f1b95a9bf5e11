// Runs a program by its argument vector (searched along PATH, no shell in
// between) and collects what it writes to standard output and standard error.
#pragma once
#include <string>
#include <vector>

struct CaptureResult {
    bool started = false;   // false when the program could not be run (not found...)
    int status = -1;        // exit status, or -1 when it did not exit normally
    std::string output;     // standard output and standard error, interleaved
};

// Standard input of the program is /dev/null, so it never takes the user's
// keys. Output beyond max_output bytes is read and discarded.
CaptureResult run_capture(const std::vector<std::string>& argv,
                          size_t max_output = 1 << 20);
