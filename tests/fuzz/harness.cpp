#include "tests/fuzz/harness.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "core/workers.h"
#include "link/receive_queue.h"

namespace fuzz {

namespace {
bool guard = false;
const std::string& home();
}  // namespace

void fail(const char* file, int line, const char* cond, const char* fmt, ...) {
    // The fuzzer writes the input down next: outside the temporary directory.
    guard = false;
    if (chdir(home().c_str()) != 0) std::perror("chdir");
    std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n  ", file, line, cond);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    std::abort();
}

namespace {
std::deque<unsigned char> waiting;
Feeder feeder = nullptr;
long silences = 0;
long silent_run = 0;
long silence_limit = 1000000;

int opens = 0;
}  // namespace

void queue_reset() {
    waiting.clear();
    feeder = nullptr;
    silences = 0;
    silent_run = 0;
    silence_limit = 1000000;
}
void queue_push(const std::string& bytes) {
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "peer> %s\n", bytes.c_str());
    waiting.insert(waiting.end(), bytes.begin(), bytes.end()); }
void queue_set_feeder(Feeder f) { feeder = f; }
long queue_silences() { return silences; }
void queue_set_silence_limit(long limit) { silence_limit = limit; }

const std::string& temp_dir() {
    // Kept for the whole process (clean-up at exit still needs it).
    static const std::string* dir = [] {
        char tmpl[] = "/tmp/dorvik-fuzz-XXXXXX";
        char* made = mkdtemp(tmpl);
        if (made == nullptr) {
            std::perror("fuzz temp dir");
            std::abort();
        }
        char real[PATH_MAX];
        auto* d = new std::string(realpath(made, real) ? real : made);
        // Gone when the process ends normally; a crash leaves it for a look.
        std::atexit([] {
            clean_temp_dir();
            rmdir(temp_dir().c_str());
        });
        return d;
    }();
    return *dir;
}

void clean_temp_dir() {
    DIR* d = opendir(temp_dir().c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string path = temp_dir() + "/" + e->d_name;
        unlink(path.c_str());
    }
    closedir(d);
}

namespace {
const std::string& home() {
    static const std::string* h = [] {
        char buf[PATH_MAX];
        return new std::string(getcwd(buf, sizeof buf) ? buf : "/");
    }();
    return *h;
}
}  // namespace

InTempDir::InTempDir() {
    home();
    if (chdir(temp_dir().c_str()) != 0) {
        std::perror("chdir to the temp dir");
        std::abort();
    }
    guard = true;
}

InTempDir::~InTempDir() {
    guard = false;
    if (chdir(home().c_str()) != 0) std::abort();
}

int fopen_count() { return opens; }
void fopen_reset() { opens = 0; }

namespace {
// The directory part of a path, resolved; empty when it cannot be resolved.
std::string resolved_directory(const char* path) {
    std::string p = path;
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real) == nullptr) return {};
    return real;
}

void check_path(const char* path) {
    ++opens;
    std::string base = path;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    std::string dir = resolved_directory(path);
    // A directory that does not exist cannot be opened in either; only one
    // that resolves somewhere else is an escape.
    if (!dir.empty() && dir != temp_dir())
        fail(__FILE__, __LINE__, "dir == temp_dir()", "file opened outside the temporary directory: %s", path);
    if (base == ".." || base == ".")
        fail(__FILE__, __LINE__, "plain name", "directory opened as a file: %s", path);
}
}  // namespace

}  // namespace fuzz

// Every fopen of the program under test goes through here once the temporary
// directory exists (the fuzzer's own file work happens before and after).
extern "C" FILE* fopen(const char* path, const char* mode) {
    using Fn = FILE* (*)(const char*, const char*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fopen"));
    if (fuzz::guard && path != nullptr) fuzz::check_path(path);
    return real(path, mode);
}

// --- the receive queue the transfers read ------------------------------------------
// Same contract as the real one, without threads: an empty queue asks the
// feeder once and otherwise reports silence at once.

int queue_init() { return 1; }

int queue_put(const unsigned char* source, int n) {
    fuzz::waiting.insert(fuzz::waiting.end(), source, source + n);
    return n;
}

int queue_get(unsigned char* destination, int max) {
    if (fuzz::waiting.empty() && fuzz::feeder != nullptr && fuzz::silent_run < fuzz::silence_limit)
        fuzz::feeder();
    if (fuzz::waiting.empty()) {
        ++fuzz::silences;
        ++fuzz::silent_run;
        return 0;
    }
    fuzz::silent_run = 0;
    int n = 0;
    while (n < max && !fuzz::waiting.empty()) {
        destination[n++] = fuzz::waiting.front();
        fuzz::waiting.pop_front();
    }
    return n;
}

void queue_flush() { fuzz::waiting.clear(); }
int queue_count() { return static_cast<int>(fuzz::waiting.size()); }

// The worker threads do not run in a fuzz target.
void receive_thread() { std::abort(); }
void display_thread() { std::abort(); }
