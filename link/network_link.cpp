// TCP link to the host with the client side of telnet.
#include "link/network_link.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/link.h"
#include "link/telnet.h"
#include "platform/run_capture.h"
#include "platform/console.h"
#include "platform/socket.h"

namespace {

constexpr int receive_size = 256;
constexpr int default_port = 23;
constexpr int wait_ms = 1000;

char name_buffer[link_name_size] = "";
// Written by open and close on the main thread and by read on the receive
// thread when the host goes away; read by write on any thread.
std::atomic<bool> connected{false};
std::atomic<int> socket_fd{-1};
TelnetState telnet_state;
// Told at open; the host may ask for it at any time.
std::string terminal_type = "VT100";

// Leading decimal digits as a port; saturates so that a long number cannot
// wrap around to a valid port.
int leading_port(const char* text) {
    long value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 65535) return 65536;
    }
    return static_cast<int>(value);
}

void drop_socket() {
    connected = false;
    int fd = socket_fd.exchange(-1);
    socket_close(fd);
}

// Telnet answers go straight onto the socket under the link-write lock, so
// that no keystroke lands inside one.
void send_answers(int fd, const unsigned char* bytes, int length) {
    if (length <= 0) return;
    std::lock_guard<std::mutex> guard(link_write_mutex);
    socket_send_all(fd, bytes, length);
}

int net_open(const LinkOptions& options, const char* type, std::string& reason) {
    drop_socket();
    telnet_state = TelnetState{};
    name_buffer[0] = '\0';
    terminal_type = type != nullptr ? type : "VT100";

    if (!options.network.host_given) {
        reason = "no host name specified";
        return 0;
    }
    uint32_t address = 0;
    int port = 0;
    if (!network_parse_spec(options.network.host_port.c_str(), &address, &port)) {
        reason = "invalid host:port specification";
        return 0;
    }
    std::snprintf(name_buffer, sizeof name_buffer, "%s:%d",
                  socket_address_text(address).c_str(), port);

    int fd = socket_open_stream();
    if (fd < 0) {
        reason = "failed to create socket";
        return 0;
    }
    if (!socket_connect(fd, address, port)) {
        reason = "failed to connect";
        socket_close(fd);
        return 0;
    }
    socket_fd = fd;
    connected = true;
    return 1;
}

void net_close() { drop_socket(); }

void net_show_status() {
    CaptureResult r = run_capture({"netstat", "-s"});
    if (!r.started) r = run_capture({"ss", "-s"});
    if (!r.started) {
        console_print("netstat: not available\r\n");
        return;
    }
    // The console writer takes line ends as a text console does: CR LF.
    std::string text;
    text.reserve(r.output.size() + r.output.size() / 16);
    for (char c : r.output) {
        if (c == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
        text += c;
    }
    console_print(text);
}

int net_read(unsigned char* buffer, int max) {
    if (!connected) return -1;
    int fd = socket_fd.load();
    if (fd < 0) return -1;
    if (max <= 0) return 0;

    int ready = socket_wait_readable(fd, wait_ms);
    if (ready == socket_nothing) return 0;
    if (ready == socket_failed) return -1;
    if (ready == socket_hung_up) {
        connected = false;
        return -1;
    }

    unsigned char received[receive_size];
    int got = socket_receive(fd, received, max < receive_size ? max : receive_size);
    if (got == socket_nothing) return 0;
    if (got < 0) {
        connected = false;
        return -1;
    }

    // Answers are collected and sent whole, in the order they arose.
    unsigned char answers[telnet_answer_size];
    int answers_length = 0;
    TelnetAnswer answer;
    const char* type = terminal_type.c_str();
    int stored = 0;
    for (int i = 0; i < got; ++i) {
        int data = telnet_step(telnet_state, received[i], type, answer);
        if (data >= 0) buffer[stored++] = static_cast<unsigned char>(data);
        if (answer.length == 0) continue;
        if (answers_length + answer.length > telnet_answer_size) {
            send_answers(fd, answers, answers_length);
            answers_length = 0;
        }
        std::memcpy(answers + answers_length, answer.bytes, answer.length);
        answers_length += answer.length;
    }
    send_answers(fd, answers, answers_length);
    return stored;
}

int net_write(const unsigned char* buffer, int n) {
    if (!connected) return -1;
    int fd = socket_fd.load();
    if (fd < 0) return -1;
    if (buffer == nullptr || n <= 0) return 0;

    // Escaped in chunks; each 255 goes out as 255 255.
    constexpr int chunk = 256;
    unsigned char escaped[2 * chunk];
    int done = 0;
    while (done < n) {
        int take = n - done < chunk ? n - done : chunk;
        int length = 0;
        for (int i = 0; i < take; ++i) {
            unsigned char b = buffer[done + i];
            escaped[length++] = b;
            if (b == telnet::IAC) escaped[length++] = telnet::IAC;
        }
        int sent = socket_send_all(fd, escaped, length);
        if (sent == length) {
            done += take;
            continue;
        }
        // Count the caller's bytes that went out whole.
        int out = 0;
        for (int i = 0; i < take; ++i) {
            int width = buffer[done + i] == telnet::IAC ? 2 : 1;
            if (out + width > sent) break;
            out += width;
            ++done;
        }
        return done > 0 ? done : -1;
    }
    return n;
}

void net_send_break() {}
int net_flush() { return 0; }

}  // namespace

bool network_parse_spec(const char* host_port, uint32_t* address, int* port) {
    if (host_port == nullptr) return false;
    std::string host = host_port;
    std::string service;
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        service = host.substr(colon + 1);
        host.erase(colon);
    }

    uint32_t a = 0;
    if (host.empty()) return false;
    if (host[0] >= '0' && host[0] <= '9') {
        if (!socket_parse_address(host.c_str(), &a)) return false;
    } else if (!socket_lookup_host(host.c_str(), &a)) {
        return false;
    }

    int p = default_port;
    if (!service.empty()) {
        if (service[0] >= '0' && service[0] <= '9') p = leading_port(service.c_str());
        else p = socket_lookup_service(service.c_str());
    }
    if (p <= 0 || p > 65535) return false;
    *address = a;
    *port = p;
    return true;
}

const LinkOps network_link = {name_buffer, net_open,  net_close,      net_show_status,
                              net_read,    net_write, net_send_break, net_flush};
