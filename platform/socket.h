// IPv4 stream sockets for the network link: name and service look-up,
// connect, a bounded wait for data, receive and send.
//
// Addresses are held in host byte order (10.0.0.1 is 0x0A000001).
#pragma once
#include <cstdint>
#include <string>

// Parses a numeric address the way inet_addr does: one to four parts separated
// by dots, each decimal, octal (leading 0) or hexadecimal (leading 0x); the last
// part fills the bytes that remain (a, a.b with b 24 bits, a.b.c with c 16 bits,
// a.b.c.d). Anything else, trailing text included, is refused.
bool socket_parse_address(const char* text, uint32_t* address);
// Looks a host name up (IPv4) and gives its first address.
bool socket_lookup_host(const char* name, uint32_t* address);
// Port of a TCP service name, 0 when the name is unknown.
int socket_lookup_service(const char* name);
// Dotted text of an address: "a.b.c.d".
std::string socket_address_text(uint32_t address);

// A new stream socket (close-on-exec, so programs the user runs do not hold
// the connection), or -1.
int socket_open_stream();
// Connects to address:port; false when the connection cannot be made.
bool socket_connect(int fd, uint32_t address, int port);
void socket_close(int fd);

// Results of socket_wait_readable and socket_receive besides a count.
constexpr int socket_nothing = 0;      // time-out, or interrupted by a signal
constexpr int socket_failed = -1;      // the call itself failed
constexpr int socket_hung_up = -2;     // the peer closed, or an error on the descriptor

// Waits up to timeout_ms for data: 1 when there is something to receive (data
// or the end of the stream), else one of the results above.
int socket_wait_readable(int fd, int timeout_ms);
// Receives up to max bytes: the count, or one of the results above.
int socket_receive(int fd, unsigned char* buffer, int max);
// Sends all n bytes, continuing after partial sends and signals; never raises
// SIGPIPE. Returns the number of bytes sent: fewer than n means the send failed.
int socket_send_all(int fd, const unsigned char* data, int n);
