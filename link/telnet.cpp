#include "link/telnet.h"

#include <cstring>

namespace {

using namespace telnet;

void put3(TelnetAnswer& answer, unsigned char verb, unsigned char option) {
    answer.bytes[0] = IAC;
    answer.bytes[1] = verb;
    answer.bytes[2] = option;
    answer.length = 3;
}

// Every request is answered each time it comes; no option state is kept.
// The host may echo, and may have our terminal type; everything else is
// refused in both directions.
void answer_option(unsigned char verb, unsigned char option, TelnetAnswer& answer) {
    switch (verb) {
    case WILL:
        put3(answer, option == OPTION_ECHO ? DO : DONT, option);
        break;
    case DO:
        if (option == OPTION_TERMINAL_TYPE) put3(answer, WILL, OPTION_TERMINAL_TYPE);
        else if (option != OPTION_ECHO) put3(answer, WONT, option);
        break;
    default:   // WONT, DONT: nothing to agree to
        break;
    }
}

// At IAC SE: the host's "TERMINAL-TYPE SEND" gets "IS <type>". The buffer is
// left as it is, so a repeated IAC SE answers again.
void answer_subnegotiation(const TelnetState& state, const char* terminal_type,
                           TelnetAnswer& answer) {
    if (state.subnegotiation_length < 2 || state.subnegotiation[0] != OPTION_TERMINAL_TYPE ||
        state.subnegotiation[1] != SEND)
        return;
    if (terminal_type == nullptr) terminal_type = "";
    constexpr int framing = 6;
    size_t length = std::strlen(terminal_type);
    if (length > static_cast<size_t>(telnet_answer_size - framing))
        length = telnet_answer_size - framing;
    unsigned char* out = answer.bytes;
    *out++ = IAC;
    *out++ = SB;
    *out++ = OPTION_TERMINAL_TYPE;
    *out++ = IS;
    std::memcpy(out, terminal_type, length);
    out += length;
    *out++ = IAC;
    *out++ = SE;
    answer.length = static_cast<int>(length) + framing;
}

// Bytes past the buffer's end are dropped; the decoder keeps its state and
// still finds the IAC SE that ends the subnegotiation.
void append_subnegotiation(TelnetState& state, unsigned char b) {
    if (state.subnegotiation_length < telnet_subnegotiation_size)
        state.subnegotiation[state.subnegotiation_length++] = b;
}

int step_command(TelnetState& state, unsigned char b, const char* terminal_type,
                 TelnetAnswer& answer) {
    if (b == SE) {
        answer_subnegotiation(state, terminal_type, answer);
        state.mode = TelnetMode::data;
    } else if (b >= NOP && b <= GA) {   // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
        state.mode = TelnetMode::data;
    } else if (b == SB) {
        state.subnegotiation_length = 0;
        state.mode = TelnetMode::subnegotiation;
    } else if (b >= WILL && b <= DONT) {
        state.pending_verb = b;
        state.mode = TelnetMode::option;
    } else if (b == IAC) {   // a doubled 255 is one literal 255
        state.mode = state.return_mode;
        if (state.return_mode == TelnetMode::data) return IAC;
        append_subnegotiation(state, IAC);
    }
    // Below 240 the byte is dropped and the decoder stays in the command state.
    return -1;
}

}  // namespace

int telnet_step(TelnetState& state, unsigned char b, const char* terminal_type,
                TelnetAnswer& answer) {
    answer.length = 0;
    switch (state.mode) {
    case TelnetMode::data:
        if (b != IAC) return b;
        state.return_mode = TelnetMode::data;
        state.mode = TelnetMode::command;
        return -1;
    case TelnetMode::command:
        return step_command(state, b, terminal_type, answer);
    case TelnetMode::option:
        answer_option(state.pending_verb, b, answer);
        state.mode = TelnetMode::data;
        return -1;
    case TelnetMode::subnegotiation:
        if (b == IAC) {
            state.return_mode = TelnetMode::subnegotiation;
            state.mode = TelnetMode::command;
        } else {
            append_subnegotiation(state, b);
        }
        return -1;
    }
    return -1;
}
