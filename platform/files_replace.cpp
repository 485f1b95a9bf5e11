#include "platform/files_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// The file a path stands for: a symbolic link is followed, so the file it
// points to is the one replaced, as writing through the link would do.
std::string resolve(const char* path) {
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char* real = realpath(path, nullptr);
    if (real == nullptr) return path;   // a dangling link is replaced itself
    std::string resolved(real);
    std::free(real);
    return resolved;
}

// The mode a file created by fopen would get: 0666 less the umask. The umask
// can only be read by setting it; no other thread creates files meanwhile.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A template for mkstemp beside the target: the target's name behind a dot,
// so a file left by a crash is hidden and tells what it was.
std::string temporary_template(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 200) base.resize(200);   // room for the suffix within a name's 255 bytes
    return dir + "." + base + ".XXXXXX";
}

}  // namespace

int replace_open(ReplaceFile* r, const char* path) {
    r->file = nullptr;
    r->temporary.clear();
    r->target.clear();
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return 0;
    }
    const std::string target = resolve(path);
    struct stat info;
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return 0;
    }
    if (target.back() == '/') {
        errno = ENOENT;
        return 0;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        r->file = std::fopen(target.c_str(), "wb");
        if (r->file == nullptr) return 0;
        r->target = target;
        return 1;
    }
    if (exists && access(target.c_str(), W_OK) != 0) return 0;

    std::string name = temporary_template(target);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return 0;
    name.assign(buffer.data());
    if (exists) {
        // Keep the replaced file's owner (where allowed) and its mode.
        if (info.st_uid != geteuid() || info.st_gid != getegid()) {
            [[maybe_unused]] int ignored = fchown(fd, info.st_uid, info.st_gid);
        }
        fchmod(fd, info.st_mode & 07777);
    } else {
        fchmod(fd, new_file_mode());
    }
    r->file = fdopen(fd, "wb");
    if (r->file == nullptr) {
        const int e = errno;
        close(fd);
        unlink(name.c_str());
        errno = e;
        return 0;
    }
    r->target = target;
    r->temporary = name;
    return 1;
}

int replace_commit(ReplaceFile* r) {
    if (r->file == nullptr) return 0;
    bool ok = std::fflush(r->file) == 0 && !std::ferror(r->file);
    const bool in_place = r->temporary.empty();
    // The data must be on the disk before the name points at it, or a crash
    // could leave an empty file where the old one was.
    if (ok && !in_place && fsync(fileno(r->file)) != 0 && errno != EINVAL) ok = false;
    if (std::fclose(r->file) != 0) ok = false;
    r->file = nullptr;
    if (in_place) return ok ? 1 : 0;
    if (ok && std::rename(r->temporary.c_str(), r->target.c_str()) != 0) ok = false;
    if (!ok) {
        const int e = errno;
        unlink(r->temporary.c_str());
        errno = e;
    }
    r->temporary.clear();
    return ok ? 1 : 0;
}

void replace_abandon(ReplaceFile* r) {
    if (r->file != nullptr) {
        std::fclose(r->file);
        r->file = nullptr;
    }
    if (!r->temporary.empty()) {
        unlink(r->temporary.c_str());
        r->temporary.clear();
    }
}
