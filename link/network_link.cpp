// TCP links to the host: one with the client side of telnet, one plain.
#include "link/network_link.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "link/link.h"
#include "link/telnet.h"
#include "platform/run_capture.h"
#include "platform/console.h"
#include "platform/socket.h"

namespace {

constexpr int receive_size = 256;
constexpr int default_port = 23;
constexpr int wait_ms = 1000;
// How long a transfer waits for the host to take up binary before it starts.
constexpr int binary_wait_ms = 1500;
constexpr int binary_poll_ms = 10;

// One TCP connection. Written by open and close on the main thread and by
// read on the receive thread when the host goes away; read by write on any
// thread.
struct Connection {
    char name[link_name_size] = "";
    std::atomic<bool> connected{false};
    std::atomic<int> fd{-1};
};

Connection telnet_connection;
Connection raw_connection;

// The telnet state is changed by read (the host's requests) and by the
// window-size and transfer requests, always under link_write_mutex; a write
// needs only whether a CR takes a NUL after it.
TelnetState telnet_state;
std::atomic<bool> cr_takes_nul{true};
// Whether the end of a transfer asks to leave binary again: only when the
// transfer was the one to ask for it.
bool binary_for_transfer = false;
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

void drop_socket(Connection& c) {
    c.connected = false;
    int fd = c.fd.exchange(-1);
    socket_close(fd);
}

// Resolves, names (format with the dotted address and the port) and
// connects; 1 on success, else 0 with the reason.
int open_connection(Connection& c, const NetworkOptions& options, const char* format,
                    std::string& reason) {
    drop_socket(c);
    c.name[0] = '\0';
    if (!options.host_given) {
        reason = "no host name specified";
        return 0;
    }
    uint32_t address = 0;
    int port = 0;
    if (!network_parse_spec(options.host_port.c_str(), &address, &port)) {
        reason = "invalid host:port specification";
        return 0;
    }
    std::snprintf(c.name, sizeof c.name, format, socket_address_text(address).c_str(), port);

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
    c.fd = fd;
    c.connected = true;
    return 1;
}

// Waits for data and receives it: the count, 0 for nothing yet, -1 at the
// end of the link.
int receive(Connection& c, unsigned char* buffer, int max) {
    if (!c.connected) return -1;
    int fd = c.fd.load();
    if (fd < 0) return -1;
    if (max <= 0) return 0;

    int ready = socket_wait_readable(fd, wait_ms);
    if (ready == socket_nothing) return 0;
    if (ready == socket_failed) return -1;
    if (ready == socket_hung_up) {
        c.connected = false;
        return -1;
    }
    int got = socket_receive(fd, buffer, max);
    if (got == socket_nothing) return 0;
    if (got < 0) {
        c.connected = false;
        return -1;
    }
    return got;
}

// Sends n of the caller's bytes, each as `width` of them says (1, or 2 with
// the second byte from `second`); returns the caller's bytes that went out
// whole, or -1 when none did.
template <typename Width, typename Second>
int send_encoded(Connection& c, const unsigned char* buffer, int n, Width width, Second second) {
    if (!c.connected) return -1;
    int fd = c.fd.load();
    if (fd < 0) return -1;
    if (buffer == nullptr || n <= 0) return 0;

    constexpr int chunk = 256;
    unsigned char encoded[2 * chunk];
    int done = 0;
    while (done < n) {
        int take = n - done < chunk ? n - done : chunk;
        int length = 0;
        for (int i = 0; i < take; ++i) {
            unsigned char b = buffer[done + i];
            encoded[length++] = b;
            if (width(b) == 2) encoded[length++] = second(b);
        }
        int sent = socket_send_all(fd, encoded, length);
        if (sent == length) {
            done += take;
            continue;
        }
        int out = 0;
        for (int i = 0; i < take; ++i) {
            int w = width(buffer[done + i]);
            if (out + w > sent) break;
            out += w;
            ++done;
        }
        return done > 0 ? done : -1;
    }
    return n;
}

void show_network_statistics() {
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

// Telnet bytes of our own go straight onto the socket; the caller holds
// link_write_mutex, so that no keystroke lands inside them.
void send_locked(const unsigned char* bytes, int length) {
    int fd = telnet_connection.fd.load();
    if (length > 0 && fd >= 0) socket_send_all(fd, bytes, length);
}

void note_state_locked() { cr_takes_nul = telnet_cr_needs_nul(telnet_state); }

int net_open(const LinkOptions& options, const char* type, std::string& reason) {
    {
        std::lock_guard<std::mutex> guard(link_write_mutex);
        // A size told before stays: it is the screen's, not the connection's.
        TelnetState fresh;
        fresh.window_rows = telnet_state.window_rows;
        fresh.window_cols = telnet_state.window_cols;
        telnet_state = fresh;
        binary_for_transfer = false;
        note_state_locked();
    }
    terminal_type = type != nullptr ? type : "VT100";
    return open_connection(telnet_connection, options.network, "%s:%d", reason);
}

void net_close() { drop_socket(telnet_connection); }

int net_read(unsigned char* buffer, int max) {
    unsigned char received[receive_size];
    int got = receive(telnet_connection, received, max < receive_size ? max : receive_size);
    if (got <= 0) return got;

    // Decoded under the write lock (writers and resizes see one state), and
    // the answers are collected and sent whole, in the order they arose.
    std::lock_guard<std::mutex> guard(link_write_mutex);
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
            send_locked(answers, answers_length);
            answers_length = 0;
        }
        std::memcpy(answers + answers_length, answer.bytes, answer.length);
        answers_length += answer.length;
    }
    send_locked(answers, answers_length);
    note_state_locked();
    return stored;
}

// Each 255 goes out as 255 255; outside binary, a CR as CR NUL unless the
// host echoes.
int net_write(const unsigned char* buffer, int n) {
    const bool nul_after_cr = cr_takes_nul.load();
    return send_encoded(
        telnet_connection, buffer, n,
        [nul_after_cr](unsigned char b) {
            return b == telnet::IAC || (nul_after_cr && b == telnet::CR) ? 2 : 1;
        },
        [](unsigned char b) { return b == telnet::IAC ? telnet::IAC : telnet::NUL; });
}

void net_send_break() {}
int net_flush() { return 0; }

int net_window_size(int rows, int cols) {
    std::lock_guard<std::mutex> guard(link_write_mutex);
    TelnetAnswer answer;
    int told = telnet_window_size(telnet_state, rows, cols, answer);
    if (told && telnet_connection.connected) send_locked(answer.bytes, answer.length);
    return told && telnet_connection.connected ? 1 : 0;
}

void net_transfer_mode(bool binary) {
    if (!telnet_connection.connected) return;
    {
        std::lock_guard<std::mutex> guard(link_write_mutex);
        if (binary) {
            binary_for_transfer = !telnet_state.binary_send.on && !telnet_state.binary_receive.on;
        } else if (!binary_for_transfer) {
            return;
        }
        TelnetAnswer request;
        telnet_request_binary(telnet_state, binary, request);
        send_locked(request.bytes, request.length);
        note_state_locked();
        if (!binary) binary_for_transfer = false;
    }
    // What is sent after our WILL is read by the host as binary as soon as it
    // agrees, and as text when it refuses: nothing goes out until it has said
    // which (bounded, for a host that ignores the request).
    for (int waited = 0; binary && waited < binary_wait_ms; waited += binary_poll_ms) {
        {
            std::lock_guard<std::mutex> guard(link_write_mutex);
            if (!telnet_send_request_open(telnet_state) || !telnet_connection.connected) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(binary_poll_ms));
    }
}

int raw_open(const LinkOptions& options, const char*, std::string& reason) {
    return open_connection(raw_connection, options.raw, "raw on %s:%d", reason);
}

void raw_close() { drop_socket(raw_connection); }

int raw_read(unsigned char* buffer, int max) { return receive(raw_connection, buffer, max); }

// The caller's bytes go out as they are.
int raw_write(const unsigned char* buffer, int n) {
    if (!raw_connection.connected) return -1;
    int fd = raw_connection.fd.load();
    if (fd < 0) return -1;
    if (buffer == nullptr || n <= 0) return 0;
    int sent = socket_send_all(fd, buffer, n);
    return sent > 0 ? sent : -1;
}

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

const LinkOps network_link = {telnet_connection.name, net_open,  net_close,
                              show_network_statistics, net_read, net_write,
                              net_send_break,          net_flush, net_window_size,
                              net_transfer_mode};
const LinkOps raw_link = {raw_connection.name, raw_open,  raw_close,      show_network_statistics,
                          raw_read,            raw_write, net_send_break, net_flush};
