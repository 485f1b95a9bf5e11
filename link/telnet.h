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

constexpr unsigned char OPTION_BINARY = 0;
constexpr unsigned char OPTION_ECHO = 1;
constexpr unsigned char OPTION_SUPPRESS_GO_AHEAD = 3;
constexpr unsigned char OPTION_TERMINAL_TYPE = 24;
constexpr unsigned char OPTION_WINDOW_SIZE = 31;
constexpr unsigned char IS = 0;
constexpr unsigned char SEND = 1;

constexpr unsigned char CR = '\r';
constexpr unsigned char NUL = 0;
}  // namespace telnet

enum class TelnetMode : uint8_t { data, command, option, subnegotiation };

constexpr int telnet_subnegotiation_size = 80;
constexpr int telnet_answer_size = 256;

// One direction of the binary option: on or off, and whether a request of
// ours is waiting for the host's reply (the reply is then not answered).
struct TelnetBinary {
    bool on = false;
    bool asked = false;
    bool wanted = false;   // what we asked for
};

// Decoder state; it lasts across receives, so a negotiation may be split
// anywhere. A default-constructed state is the start: data, nothing buffered,
// every option off.
struct TelnetState {
    TelnetMode mode = TelnetMode::data;
    TelnetMode return_mode = TelnetMode::data;   // where a doubled 255 goes back to
    unsigned char pending_verb = 0;              // WILL, WONT, DO or DONT
    unsigned char subnegotiation[telnet_subnegotiation_size] = {};
    int subnegotiation_length = 0;

    bool host_echoes = false;          // the host said WILL ECHO
    TelnetBinary binary_receive;       // the host sends binary
    TelnetBinary binary_send;          // we send binary
    bool host_suppresses_go_ahead = false;
    bool we_suppress_go_ahead = false;
    bool window_size_on = false;       // the host asked for our window size
    int window_rows = 0;               // the size to tell it; 0: not known yet
    int window_cols = 0;
    bool after_cr = false;             // the last data byte was CR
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

// Keeps the size the host is to be told (rows and columns of the host's
// screen, each cut to 0..65535) and, when the host asked for it, puts the
// report into answer. Returns 1 when a report was made.
int telnet_window_size(TelnetState& state, int rows, int cols, TelnetAnswer& answer);

// Asks the host for binary in both directions (binary true) or for the end of
// it (false), for each direction not already as wanted or asked; false also
// withdraws a request the host has not replied to. Sending binary ends at
// once; everything else waits for the host's reply.
void telnet_request_binary(TelnetState& state, bool binary, TelnetAnswer& answer);

// Our request to send binary is still waiting for the host's reply.
inline bool telnet_send_request_open(const TelnetState& state) {
    return state.binary_send.asked && state.binary_send.wanted;
}

// A CR sent in this state needs a NUL after it: the line is not binary and
// the host does not echo.
inline bool telnet_cr_needs_nul(const TelnetState& state) {
    return !state.binary_send.on && !state.host_echoes;
}
