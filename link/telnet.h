// The client side of telnet: takes the protocol out of the received stream one
// byte at a time and builds the answers to the host's option requests. Kept
// apart from the socket so that every path can be driven byte by byte.
#pragma once
#include <cstdint>

namespace telnet {
constexpr unsigned char IAC = 255;
constexpr unsigned char DONT = 254;
constexpr unsigned char DO = 253;
constexpr unsigned char WONT = 252;
constexpr unsigned char WILL = 251;
constexpr unsigned char SB = 250;
constexpr unsigned char GA = 249;
constexpr unsigned char NOP = 241;
constexpr unsigned char SE = 240;

constexpr unsigned char OPTION_ECHO = 1;
constexpr unsigned char OPTION_TERMINAL_TYPE = 24;
constexpr unsigned char IS = 0;
constexpr unsigned char SEND = 1;
}  // namespace telnet

enum class TelnetMode : uint8_t { data, command, option, subnegotiation };

constexpr int telnet_subnegotiation_size = 80;
constexpr int telnet_answer_size = 256;

// Decoder state; it lasts across receives, so a negotiation may be split
// anywhere. A default-constructed state is the start: data, nothing buffered.
struct TelnetState {
    TelnetMode mode = TelnetMode::data;
    TelnetMode return_mode = TelnetMode::data;   // where a doubled 255 goes back to
    unsigned char pending_verb = 0;              // WILL, WONT, DO or DONT
    unsigned char subnegotiation[telnet_subnegotiation_size] = {};
    int subnegotiation_length = 0;
};

// The answer one step produces (often none).
struct TelnetAnswer {
    unsigned char bytes[telnet_answer_size];
    int length = 0;
};

// Takes one received byte. Returns the data byte to deliver (0 to 255) or -1
// when the byte belonged to the protocol. answer is set to what must go back
// to the host (length 0 for nothing). terminal_type is the name sent when the
// host asks for it.
int telnet_step(TelnetState& state, unsigned char b, const char* terminal_type,
                TelnetAnswer& answer);
