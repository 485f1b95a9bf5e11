#include "link/telnet.h"

#include <cstring>

namespace {

using namespace telnet;

// Appends never run past the buffer: the longest answer of one step (WILL and
// the window-size report, or a terminal-type report) is cut to fit.
void put(TelnetAnswer& answer, unsigned char b) {
    if (answer.length < telnet_answer_size) answer.bytes[answer.length++] = b;
}

void put3(TelnetAnswer& answer, unsigned char verb, unsigned char option) {
    put(answer, IAC);
    put(answer, verb);
    put(answer, option);
}

// A byte of a subnegotiation's body: 255 goes doubled.
void put_escaped(TelnetAnswer& answer, unsigned char b) {
    put(answer, b);
    if (b == IAC) put(answer, IAC);
}

void put_window_size(const TelnetState& state, TelnetAnswer& answer) {
    put(answer, IAC);
    put(answer, SB);
    put(answer, OPTION_WINDOW_SIZE);
    put_escaped(answer, static_cast<unsigned char>(state.window_cols >> 8));
    put_escaped(answer, static_cast<unsigned char>(state.window_cols & 0xFF));
    put_escaped(answer, static_cast<unsigned char>(state.window_rows >> 8));
    put_escaped(answer, static_cast<unsigned char>(state.window_rows & 0xFF));
    put(answer, IAC);
    put(answer, SE);
}

bool window_size_known(const TelnetState& state) {
    return state.window_rows > 0 && state.window_cols > 0;
}

// An option kept on or off: the host's WILL/DO turns it on, WONT/DONT off.
// A change the host asked for is confirmed with `agree` or `refuse`; a reply
// to a request of ours (asked) and a request for what already holds are not
// answered, so no two sides ever echo each other's requests.
void set_option(bool& on, bool* asked, bool wanted, unsigned char agree, unsigned char refuse,
                unsigned char option, TelnetAnswer& answer) {
    bool reply = asked != nullptr && *asked;
    if (asked != nullptr) *asked = false;
    if (reply) {
        on = wanted;
        return;
    }
    if (on == wanted) return;
    on = wanted;
    put3(answer, wanted ? agree : refuse, option);
}

// The host may echo, may have our terminal type and window size, binary and
// suppress-go-ahead both ways; everything else is refused in both directions.
// Echo, terminal type and refusals keep no state: they are answered each time.
void answer_option(TelnetState& state, unsigned char verb, unsigned char option,
                   TelnetAnswer& answer) {
    const bool on = verb == WILL || verb == DO;
    if (option == OPTION_BINARY) {
        TelnetBinary& binary = verb == WILL || verb == WONT ? state.binary_receive : state.binary_send;
        const bool host_side = verb == WILL || verb == WONT;
        set_option(binary.on, &binary.asked, on, host_side ? DO : WILL, host_side ? DONT : WONT,
                   OPTION_BINARY, answer);
        return;
    }
    if (option == OPTION_SUPPRESS_GO_AHEAD) {
        if (verb == WILL || verb == WONT)
            set_option(state.host_suppresses_go_ahead, nullptr, on, DO, DONT, option, answer);
        else
            set_option(state.we_suppress_go_ahead, nullptr, on, WILL, WONT, option, answer);
        return;
    }
    if (option == OPTION_WINDOW_SIZE && (verb == DO || verb == DONT)) {
        bool was_on = state.window_size_on;
        set_option(state.window_size_on, nullptr, on, WILL, WONT, option, answer);
        if (!was_on && state.window_size_on && window_size_known(state))
            put_window_size(state, answer);
        return;
    }
    switch (verb) {
    case WILL:
        if (option == OPTION_ECHO) state.host_echoes = true;
        put3(answer, option == OPTION_ECHO ? DO : DONT, option);
        break;
    case WONT:
        if (option == OPTION_ECHO) state.host_echoes = false;
        break;
    case DO:
        // A refused DO ECHO too: a server told our window size may wait for
        // that answer before it starts the session.
        put3(answer, option == OPTION_TERMINAL_TYPE ? WILL : WONT, option);
        break;
    default:   // DONT: nothing to agree to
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

// A data byte as the host meant it: outside binary, CR NUL stands for a
// lone CR, so the NUL is dropped.
int deliver(TelnetState& state, unsigned char b) {
    bool pad = b == NUL && state.after_cr && !state.binary_receive.on;
    state.after_cr = b == CR;
    return pad ? -1 : b;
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
        if (state.return_mode == TelnetMode::data) return deliver(state, IAC);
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
        if (b != IAC) return deliver(state, b);
        state.return_mode = TelnetMode::data;
        state.mode = TelnetMode::command;
        return -1;
    case TelnetMode::command:
        return step_command(state, b, terminal_type, answer);
    case TelnetMode::option:
        answer_option(state, state.pending_verb, b, answer);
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

int telnet_window_size(TelnetState& state, int rows, int cols, TelnetAnswer& answer) {
    auto cut = [](int v) { return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v; };
    answer.length = 0;
    state.window_rows = cut(rows);
    state.window_cols = cut(cols);
    if (!state.window_size_on || !window_size_known(state)) return 0;
    put_window_size(state, answer);
    return 1;
}

namespace {

// One direction's request: nothing when it is already so or already asked.
// A request that changes an open one stays marked as asked: the host's reply
// to the first is then taken as a reply, and our confirmation of its reply
// to the second is the last word, as the host has nothing to change.
void request_binary(TelnetBinary& binary, bool wanted, unsigned char verb, TelnetAnswer& answer) {
    if (binary.asked ? binary.wanted == wanted : binary.on == wanted) return;
    put3(answer, verb, telnet::OPTION_BINARY);
    binary.asked = true;
    binary.wanted = wanted;
}

}  // namespace

void telnet_request_binary(TelnetState& state, bool binary, TelnetAnswer& answer) {
    answer.length = 0;
    request_binary(state.binary_receive, binary, binary ? DO : DONT, answer);
    request_binary(state.binary_send, binary, binary ? WILL : WONT, answer);
    // Our WONT needs no consent: text follows it at once.
    if (!binary) state.binary_send.on = false;
}
