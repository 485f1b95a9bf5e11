// A pseudo-terminal standing in for a serial line: the test holds the master
// side (the far end of the line), the code under test opens the slave path.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/link.h"

class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0) return;
        if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
            close_far();
            return;
        }
        const char* name = ptsname(master_);
        if (name == nullptr) {
            close_far();
            return;
        }
        path_ = name;
    }
    ~PtyPair() { close_far(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !path_.empty(); }
    const std::string& path() const { return path_; }
    int far_fd() const { return master_; }

    void close_far() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // Writes all of bytes from the far side, waiting at most about
    // wait_ms for room each time the pty is full.
    bool far_write(const std::string& bytes, int wait_ms = 2000) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN) return false;
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, wait_ms) <= 0) return false;
        }
        return true;
    }

    // Reads from the far side until n bytes came or nothing came for wait_ms.
    std::string far_read(size_t n, int wait_ms = 2000) {
        std::string out;
        char buffer[4096];
        while (out.size() < n) {
            ssize_t r = ::read(master_, buffer, std::min(sizeof buffer, n - out.size()));
            if (r > 0) {
                out.append(buffer, static_cast<size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) break;
        }
        return out;
    }

private:
    int master_ = -1;
    std::string path_;
};

// Builds an argv for a link's open: the program name, then args.
class Args {
public:
    Args(std::initializer_list<std::string> args) : strings_{"dorvik"} {
        strings_.insert(strings_.end(), args.begin(), args.end());
        for (std::string& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Every byte value, in order.
inline std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// Reads through the link until n bytes came, a read failed, or max_empty
// reads in a row returned nothing (each waits about one second).
inline std::string link_read_all(const LinkOps& link, size_t n, int max_empty = 3) {
    std::string out;
    unsigned char buffer[1024];
    int empty = 0;
    while (out.size() < n && empty < max_empty) {
        int r = link.read(buffer, sizeof buffer);
        if (r < 0) break;
        if (r == 0) {
            ++empty;
            continue;
        }
        empty = 0;
        out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(r));
    }
    return out;
}
