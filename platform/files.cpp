/*
 * Wraps glob, getcwd, chdir, stat and utimensat behind plain C-style calls. The functions keep no
 * state of their own, but files_change_directory moves the whole process and so changes what
 * relative paths mean to the others. Failure comes back as an errno value, -1 or false, depending
 * on the call.
 */
#include "platform/files.h"

#include <glob.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// "*.*" names every entry here: Linux names need not hold a dot.
std::string unix_pattern(const char* pattern) {
    std::string p(pattern);
    const size_t slash = p.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (p.compare(base, std::string::npos, "*.*") == 0) p.erase(base + 1);
    return p;
}

}  // namespace

int files_search(const char* pattern, bool (*each)(const char* name, void* context), void* context) {
    if (pattern == nullptr || *pattern == '\0') return -1;
    const std::string p = unix_pattern(pattern);
    glob_t found;
    std::memset(&found, 0, sizeof found);
    if (glob(p.c_str(), GLOB_NOSORT, nullptr, &found) != 0) {
        globfree(&found);
        return -1;
    }
    int visited = 0;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        // Counted before the call, so the entry that stops the search is included: stopping at the
        // third gives 3.
        ++visited;
        if (!each(found.gl_pathv[i], context)) break;
    }
    globfree(&found);
    return visited;
}

int files_current_directory(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return EINVAL;
    if (getcwd(buffer, size) == nullptr) {
        const int e = errno;
        buffer[0] = '\0';
        return e != 0 ? e : ERANGE;
    }
    return 0;
}

int files_change_directory(const char* path) {
    if (chdir(path) == 0) return 0;
    return errno;
}

int files_path_info(const char* path, bool* is_directory) {
    struct stat info;
    // stat follows symbolic links, so a link to a directory counts as one; on failure is_directory
    // is left unwritten.
    if (stat(path, &info) != 0) return errno;
    if (is_directory != nullptr) *is_directory = S_ISDIR(info.st_mode);
    return 0;
}

bool files_modified_time(const char* path, long long* seconds) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    *seconds = static_cast<long long>(st.st_mtime);
    return true;
}

bool files_set_modified_time(const char* path, long long seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return utimensat(AT_FDCWD, path, times, 0) == 0;
}
