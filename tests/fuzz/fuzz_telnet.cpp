// The telnet decoder with arbitrary reads and splits. A model written from
// the decoder's tables gives the data and the answers each byte must yield;
// the decoder must match it byte for byte, every answer must be one the
// tables allow, and the data must come out whole and in order. Between
// bytes, window sizes from 2x2 to 500x200 and requests for binary or text
// come as a resize and a transfer would bring them. The same stream then
// goes through the network link's read over a loopback connection, cut into
// random sends and read with random buffer sizes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "link/link.h"
#include "link/telnet.h"
#include "tests/fuzz/harness.h"

namespace {

const char* const type = "VT100";

uint32_t next_random(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A window size as a resize gives it, 255 columns now and then (the byte
// that is doubled).
void random_size(uint32_t& x, int& rows, int& cols) {
    rows = static_cast<int>(next_random(x) % 199) + 2;
    cols = (next_random(x) & 7) == 0 ? 255 : static_cast<int>(next_random(x) % 499) + 2;
}

std::string verb_option(int verb, int option) {
    return std::string("\xff") + static_cast<char>(verb) + static_cast<char>(option);
}

// The decoder's tables, kept apart from the code under test.
struct Model {
    enum Mode { data, command, option, sub } mode = data, back = data;
    int verb = 0;
    std::string sub_buffer;
    std::string out, answers;
    struct Kept {
        bool on = false, asked = false, wanted = false;
    };
    Kept binary_in, binary_out;   // host to us, us to host
    bool echo = false, sga_in = false, sga_out = false, naws = false, after_cr = false;
    int rows = 0, cols = 0;

    std::string size_report() const {
        std::string r = "\xff\xfa\x1f";
        for (int v : {cols >> 8, cols & 0xFF, rows >> 8, rows & 0xFF}) {
            r += static_cast<char>(v);
            if (v == 255) r += '\xff';
        }
        return r + "\xff\xf0";
    }
    void deliver(unsigned char b) {
        const bool pad = b == 0 && after_cr && !binary_in.on;
        after_cr = b == '\r';
        if (!pad) out += static_cast<char>(b);
    }
    // A kept option: a reply is taken silently, a change confirmed.
    void kept(bool& on, bool* asked, bool positive, int yes, int no, int opt) {
        if (asked != nullptr && *asked) {
            *asked = false;
            on = positive;
            return;
        }
        if (on == positive) return;
        on = positive;
        answers += verb_option(positive ? yes : no, opt);
    }
    void negotiate(int v, unsigned char opt) {
        const bool positive = v == 251 || v == 253;
        const bool host_side = v == 251 || v == 252;
        if (opt == 0) {
            Kept& k = host_side ? binary_in : binary_out;
            kept(k.on, &k.asked, positive, host_side ? 253 : 251, host_side ? 254 : 252, 0);
        } else if (opt == 3) {
            kept(host_side ? sga_in : sga_out, nullptr, positive, host_side ? 253 : 251,
                 host_side ? 254 : 252, 3);
        } else if (opt == 31 && !host_side) {
            const bool was = naws;
            kept(naws, nullptr, positive, 251, 252, 31);
            if (!was && naws && rows > 0 && cols > 0) answers += size_report();
        } else if (v == 251) {
            if (opt == 1) echo = true;
            answers += verb_option(opt == 1 ? 253 : 254, opt);
        } else if (v == 252) {
            if (opt == 1) echo = false;
        } else if (v == 253) {
            answers += verb_option(opt == 24 ? 251 : 252, opt);
        }
    }
    void step(unsigned char b) {
        switch (mode) {
        case data:
            if (b == 255) back = data, mode = command;
            else deliver(b);
            break;
        case command:
            if (b == 240) {
                if (sub_buffer.size() >= 2 && sub_buffer[0] == 24 && sub_buffer[1] == 1)
                    answers += std::string("\xff\xfa\x18\x00", 4) + type + "\xff\xf0";
                mode = data;
            } else if (b >= 241 && b <= 249) {
                mode = data;
            } else if (b == 250) {
                sub_buffer.clear();
                mode = sub;
            } else if (b >= 251 && b <= 254) {
                verb = b;
                mode = option;
            } else if (b == 255) {
                if (back == data) deliver(255);
                else if (sub_buffer.size() < 80) sub_buffer += '\xff';
                mode = back;
            }
            break;
        case option:
            negotiate(verb, b);
            mode = data;
            break;
        case sub:
            if (b == 255) back = sub, mode = command;
            else if (sub_buffer.size() < 80) sub_buffer += static_cast<char>(b);
            break;
        }
    }
    // What a resize sends: the report when the host wants it.
    std::string resize(int r, int c) {
        rows = r;
        cols = c;
        return naws ? size_report() : "";
    }
    // What a transfer's start (true) or end (false) asks for.
    std::string request(bool binary) {
        std::string sent;
        auto ask = [&](Kept& k, int yes, int no) {
            if (k.asked ? k.wanted == binary : k.on == binary) return;
            sent += verb_option(binary ? yes : no, 0);
            k.asked = true;
            k.wanted = binary;
        };
        ask(binary_in, 253, 254);
        ask(binary_out, 251, 252);
        if (!binary) binary_out.on = false;
        return sent;
    }
};

// Every answer is one of IAC DO ECHO/BINARY/SGA, IAC DONT x, IAC WILL
// TERMINAL-TYPE/BINARY/SGA/NAWS, IAC WONT x, the terminal-type report or a
// window-size report with each 255 doubled.
void check_allowed(const std::string& a) {
    const std::string report = std::string("\xff\xfa\x18\x00", 4) + type + "\xff\xf0";
    size_t i = 0;
    while (i < a.size()) {
        if (a.compare(i, report.size(), report) == 0) {
            i += report.size();
            continue;
        }
        if (a.compare(i, 3, "\xff\xfa\x1f") == 0) {
            i += 3;
            for (int v = 0; v < 4; ++v) {
                FUZZ_CHECK(i < a.size(), "window-size report cut short");
                if (static_cast<unsigned char>(a[i]) == 255) {
                    FUZZ_CHECK(i + 1 < a.size() && static_cast<unsigned char>(a[i + 1]) == 255,
                               "a 255 in the window size is not doubled");
                    ++i;
                }
                ++i;
            }
            FUZZ_CHECK(a.compare(i, 2, "\xff\xf0") == 0, "window-size report without IAC SE");
            i += 2;
            continue;
        }
        FUZZ_CHECK(i + 3 <= a.size() && static_cast<unsigned char>(a[i]) == 255, "answer is not IAC verb option");
        const unsigned char verb = a[i + 1], opt = a[i + 2];
        const bool kept = opt == 0 || opt == 3;
        const bool ok = (verb == 253 && (opt == 1 || kept)) || verb == 254 ||
                        (verb == 251 && (opt == 24 || kept || opt == 31)) ||
                        (verb == 252 && opt != 24);
        FUZZ_CHECK(ok, "answer IAC %u %u is not allowed", verb, opt);
        i += 3;
    }
}

// A loopback listener for the network link's read; made once.
int listener = -1;
int port = 0;

void make_listener() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    FUZZ_CHECK(listen(listener, 4) == 0, "listen");
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
}

// Reads what is waiting on fd, waiting up to wait_ms for the first byte.
std::string drain(int fd, int wait_ms = 0) {
    std::string got;
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, got.empty() ? wait_ms : 0) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void through_network_link(const std::string& stream, uint32_t seed, int rows, int cols,
                          const Model& want) {
    // Told before the connection, as start-up does; the link keeps it.
    network_link.window_size(rows, cols);
    LinkOptions options;
    options.network.host_given = true;
    options.network.host_port = "127.0.0.1:" + std::to_string(port);
    std::string reason;
    FUZZ_CHECK(network_link.open(options, type, reason) == 1, "network link open");
    int host = accept(listener, nullptr, nullptr);
    FUZZ_CHECK(host >= 0, "accept");
    // Small pieces go out at once, and acknowledgements are not held back,
    // so neither side's coalescing of small segments stalls the exchange.
    int one = 1;
    setsockopt(host, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string data, answers;
    size_t sent = 0;
    bool ended = false;
    if (stream.empty()) shutdown(host, SHUT_WR);
    // Bounded: every round sends at least one byte or reads up to the end,
    // which the host marks by closing its side once all is sent.
    for (int round = 0; round < 4 * static_cast<int>(stream.size()) + 64 && !ended; ++round) {
        next_random(seed);
        if (sent < stream.size()) {
            size_t piece = (seed & 3) == 0 ? seed % 300 + 1 : seed % 5 + 1;
            if (piece > stream.size() - sent) piece = stream.size() - sent;
            FUZZ_CHECK(send(host, stream.data() + sent, piece, MSG_NOSIGNAL) == static_cast<ssize_t>(piece), "send");
            sent += piece;
            if (sent == stream.size()) shutdown(host, SHUT_WR);
        }
        unsigned char buf[1024];
        const int max = static_cast<int>(seed >> 8) % 1024 + 1;
        // Everything sent is already waiting, so the read's wait returns at once.
        const int n = network_link.read(buf, max);
        FUZZ_CHECK(n >= -1 && n <= max, "read returned %d for a maximum of %d", n, max);
        if (n < 0) {
            FUZZ_CHECK(sent == stream.size(), "read failed before the host closed");
            ended = true;
        } else {
            data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        }
        setsockopt(host, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        answers += drain(host);
    }
    FUZZ_CHECK(ended, "the end of the stream was not reported");
    // Loopback may hand over the last answers a moment after they were sent.
    for (int i = 0; i < 50 && answers.size() < want.answers.size(); ++i) answers += drain(host, 100);
    network_link.close();
    close(host);
    FUZZ_CHECK(data == want.out, "the link delivered %zu data bytes, %zu expected", data.size(), want.out.size());
    FUZZ_CHECK(answers == want.answers, "the link answered %zu bytes, %zu expected", answers.size(),
               want.answers.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint32_t seed = in.byte() << 8 | in.byte() | 1u;
    const std::string stream = in.rest();

    uint32_t x = seed;
    int rows = 0, cols = 0;
    random_size(x, rows, cols);

    // The decoder alone, with resizes and transfer requests between bytes.
    Model model;
    TelnetState state;
    TelnetAnswer answer;
    std::string out, answers;
    auto take = [&](const TelnetAnswer& a) {
        FUZZ_CHECK(a.length >= 0 && a.length <= telnet_answer_size, "answer length %d", a.length);
        answers.append(reinterpret_cast<const char*>(a.bytes), static_cast<size_t>(a.length));
    };
    model.resize(rows, cols);
    FUZZ_CHECK(telnet_window_size(state, rows, cols, answer) == 0 && answer.length == 0,
               "a size was told before the host asked");
    for (unsigned char b : stream) {
        const uint32_t r = next_random(x);
        if ((r & 31) == 0) {
            int new_rows = 0, new_cols = 0;
            random_size(x, new_rows, new_cols);
            const std::string want = model.resize(new_rows, new_cols);
            model.answers += want;
            const int told = telnet_window_size(state, new_rows, new_cols, answer);
            FUZZ_CHECK(told == (want.empty() ? 0 : 1), "window size told %d", told);
            take(answer);
        } else if ((r & 31) == 1) {
            const bool binary = (r >> 8 & 1) != 0;
            model.answers += model.request(binary);
            telnet_request_binary(state, binary, answer);
            take(answer);
        }
        const int d = telnet_step(state, b, type, answer);
        model.step(b);
        FUZZ_CHECK(d >= -1 && d <= 255, "step returned %d", d);
        FUZZ_CHECK(state.subnegotiation_length >= 0 && state.subnegotiation_length <= telnet_subnegotiation_size,
                   "subnegotiation length %d", state.subnegotiation_length);
        if (d >= 0) out += static_cast<char>(d);
        take(answer);
        FUZZ_CHECK(answers.size() == model.answers.size(), "answers differ after %zu data bytes", out.size());
    }
    check_allowed(answers);
    FUZZ_CHECK(out == model.out, "decoder delivered %zu data bytes, the tables %zu", out.size(), model.out.size());
    FUZZ_CHECK(answers == model.answers, "decoder answered %zu bytes, the tables %zu", answers.size(),
               model.answers.size());
    FUZZ_CHECK(telnet_cr_needs_nul(state) == (!model.binary_out.on && !model.echo),
               "CR needs a NUL: decoder %d", telnet_cr_needs_nul(state));
    FUZZ_CHECK(state.binary_receive.on == model.binary_in.on, "binary from the host differs");

    if (listener < 0) make_listener();
    // The loopback round is slower; a part of the inputs takes it, with the
    // first size only.
    if (stream.size() <= 512 && (seed & 0xF0) == 0) {
        Model plain;
        plain.resize(rows, cols);
        for (unsigned char b : stream) plain.step(b);
        through_network_link(stream, seed, rows, cols, plain);
    }
    return 0;
}
