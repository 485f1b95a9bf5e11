// Shared pieces of the fuzz targets: a byte source over the fuzzer's input,
// a receive queue that never sleeps (an empty read counts as 100 ms of
// silence), a temporary directory that confines file output, and a check
// that fails loudly with a description.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Reads the fuzzer's input front to back; past the end everything is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // A value in [lo, hi].
    int range(int lo, int hi) { return lo + static_cast<int>(byte() % static_cast<unsigned>(hi - lo + 1)); }
    std::string bytes(size_t n) {
        if (n > left()) n = left();
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    std::string rest() { return bytes(left()); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Aborts with the message when the condition does not hold, so the fuzzer
// records the input as a finding.
#define FUZZ_CHECK(cond, ...)                                      \
    do {                                                           \
        if (!(cond)) fuzz::fail(__FILE__, __LINE__, #cond, __VA_ARGS__); \
    } while (0)
[[noreturn]] void fail(const char* file, int line, const char* cond, const char* fmt, ...);

// --- the receive queue -----------------------------------------------------------
// Empties the queue and the counters; a feeder (or none) decides what comes.
void queue_reset();
// Bytes waiting for the next queue_get calls.
void queue_push(const std::string& bytes);
// Called by queue_get when the queue is empty, before it reports silence:
// a scripted peer can push its next bytes here. Returns nothing.
using Feeder = void (*)();
void queue_set_feeder(Feeder feeder);
// How many queue_get calls found nothing (each one is 100 ms of silence).
long queue_silences();
// Bounds a run: after this many silences in a row every later read finds
// nothing at once too (the feeder is no longer asked).
void queue_set_silence_limit(long limit);

// --- files ------------------------------------------------------------------------
// A private directory made once per process.
const std::string& temp_dir();
// While one lives, the process works inside the temporary directory and every
// fopen is checked: a path that resolves outside it aborts. The fuzzer's own
// files are read and written outside such a scope.
class InTempDir {
public:
    InTempDir();
    ~InTempDir();
    InTempDir(const InTempDir&) = delete;
    InTempDir& operator=(const InTempDir&) = delete;
};
// Removes every file in the temporary directory.
void clean_temp_dir();
// Checked opens since the last reset.
int fopen_count();
void fopen_reset();

}  // namespace fuzz
