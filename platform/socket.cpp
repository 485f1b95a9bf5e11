/*
 * Turns address text, host names and service names into host-order numbers, then runs a TCP
 * connection on them through POSIX calls. No state is kept here: the descriptor from
 * socket_open_stream goes into each later call until socket_close. Byte order is swapped only
 * where a value meets a system structure. Waiting and receiving report an interruption as
 * socket_nothing and leave the retry to the caller, while connecting and sending carry on by
 * themselves.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr bool is_decimal(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One part of a numeric address; advances *text past it. False on a part
// that is empty, has a digit outside its base or does not fit in 32 bits.
bool parse_part(const char** text, uint64_t* value) {
    const char* p = *text;
    if (!is_decimal(*p)) return false;
    int base = 10;
    if (p[0] == '0') {
        base = 8;
        ++p;
        if (*p == 'x' || *p == 'X') {
            base = 16;
            ++p;
            // A bare "0x" has no digits and is refused, whereas a lone "0" passes as octal zero.
            if (hex_value(*p) < 0) return false;
        }
    }
    uint64_t v = 0;
    for (;; ++p) {
        int d = hex_value(*p);
        if (d < 0 || d >= base) {
            // Without this, "08" would end the part after the 0; other characters outside the base
            // are left for the caller, which accepts only a dot or the end.
            if (base == 8 && (*p == '8' || *p == '9')) return false;
            break;
        }
        v = v * base + d;
        // Tested after each digit, so v cannot wrap its 64 bits however long the text is.
        if (v > 0xFFFFFFFFu) return false;
    }
    *value = v;
    *text = p;
    return true;
}

}  // namespace

bool socket_parse_address(const char* text, uint32_t* address) {
    if (text == nullptr) return false;
    uint64_t parts[4];
    int count = 0;
    const char* p = text;
    for (;;) {
        // Refuses a fifth part before it could be stored past the end of parts.
        if (count == 4) return false;
        if (!parse_part(&p, &parts[count])) return false;
        ++count;
        if (*p == '\0') break;
        if (*p != '.') return false;
        ++p;
    }
    // Every part but the last is one byte; the last fills what is left.
    uint64_t result = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF) return false;
        result |= parts[i] << (24 - 8 * i);
    }
    // The limit shrinks by a byte per leading part: "10.1" has count 2, so the last part may reach
    // 0xFFFFFF and the result is 0x0A000001.
    uint64_t last_limit = 0xFFFFFFFFu >> (8 * (count - 1));
    if (parts[count - 1] > last_limit) return false;
    result |= parts[count - 1];
    *address = static_cast<uint32_t>(result);
    return true;
}

bool socket_lookup_host(const char* name, uint32_t* address) {
    if (name == nullptr || name[0] == '\0') return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool ok = false;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr &&
            a->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            // Copied out rather than cast, which avoids reading the generic sockaddr through
            // another type; the list can then be freed.
            std::memcpy(&in, a->ai_addr, sizeof in);
            *address = ntohl(in.sin_addr.s_addr);
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

int socket_lookup_service(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    servent entry{};
    servent* result = nullptr;
    char scratch[1024];
    if (getservbyname_r(name, "tcp", &entry, scratch, sizeof scratch, &result) != 0 ||
        result == nullptr)
        return 0;
    // s_port is an int holding the port in network order, hence the cast to 16 bits before the
    // swap.
    return ntohs(static_cast<uint16_t>(result->s_port));
}

std::string socket_address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF,
                  (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

int socket_open_stream() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool socket_connect(int fd, uint32_t address, int port) {
    if (fd < 0 || port <= 0 || port > 65535) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (errno != EINTR && errno != EINPROGRESS) return false;
    // An interrupted connect goes on in the background: wait for its outcome.
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        return error == 0;
    }
}

void socket_close(int fd) {
    if (fd >= 0) ::close(fd);
}

int socket_wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r == 0) return socket_nothing;
    // An interrupted wait is not resumed, so socket_nothing can come back before timeout_ms has
    // passed.
    if (r < 0) return (errno == EINTR || errno == EAGAIN) ? socket_nothing : socket_failed;
    // Data still waiting is taken before a hang-up is reported: recv then
    // delivers the rest and finally the end of the stream.
    if (p.revents & POLLIN) return 1;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return socket_hung_up;
    return socket_nothing;
}

int socket_receive(int fd, unsigned char* buffer, int max) {
    // A zero-length recv could return 0 and pass for a closed connection, and a negative max would
    // become a huge size.
    if (max <= 0) return socket_nothing;
    ssize_t r = ::recv(fd, buffer, static_cast<size_t>(max), 0);
    if (r > 0) return static_cast<int>(r);
    if (r == 0) return socket_hung_up;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return socket_nothing;
    return socket_failed;
}

int socket_send_all(int fd, const unsigned char* data, int n) {
    int sent = 0;
    while (sent < n) {
        ssize_t r = ::send(fd, data + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<int>(r);
            continue;
        }
        // Only an interruption is retried; any other error ends the loop, and the count tells how
        // much had already gone.
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    return sent;
}
