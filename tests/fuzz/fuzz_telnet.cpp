// The telnet decoder with arbitrary reads and splits. A model written from
// the decoder's tables gives the data and the answers each byte must yield;
// the decoder must match it byte for byte, every answer must be one the
// tables allow, and the data must come out whole and in order. The same
// stream then goes through the network link's read over a loopback
// connection, cut into random sends and read with random buffer sizes.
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

// The decoder's tables, kept apart from the code under test.
struct Model {
    enum Mode { data, command, option, sub } mode = data, back = data;
    int verb = 0;
    std::string sub_buffer;
    std::string out, answers;

    void step(unsigned char b) {
        switch (mode) {
        case data:
            if (b == 255) back = data, mode = command;
            else out += static_cast<char>(b);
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
                if (back == data) out += '\xff';
                else if (sub_buffer.size() < 80) sub_buffer += '\xff';
                mode = back;
            }
            break;
        case option:
            if (verb == 251) answers += std::string("\xff") + (b == 1 ? '\xfd' : '\xfe') + static_cast<char>(b);
            if (verb == 253 && b == 24) answers += "\xff\xfb\x18";
            else if (verb == 253 && b != 1) answers += std::string("\xff\xfc") + static_cast<char>(b);
            mode = data;
            break;
        case sub:
            if (b == 255) back = sub, mode = command;
            else if (sub_buffer.size() < 80) sub_buffer += static_cast<char>(b);
            break;
        }
    }
};

// Every answer is IAC DO ECHO, IAC DONT x, IAC WILL TERMINAL-TYPE, IAC WONT x
// (x not ECHO) or the terminal-type report.
void check_allowed(const std::string& a) {
    const std::string report = std::string("\xff\xfa\x18\x00", 4) + type + "\xff\xf0";
    size_t i = 0;
    while (i < a.size()) {
        if (a.compare(i, report.size(), report) == 0) {
            i += report.size();
            continue;
        }
        FUZZ_CHECK(i + 3 <= a.size() && static_cast<unsigned char>(a[i]) == 255, "answer is not IAC verb option");
        const unsigned char verb = a[i + 1], opt = a[i + 2];
        const bool ok = (verb == 253 && opt == 1) || verb == 254 || (verb == 251 && opt == 24) ||
                        (verb == 252 && opt != 1 && opt != 24);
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

void through_network_link(const std::string& stream, uint32_t seed, const Model& want) {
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
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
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

    Model model;
    for (unsigned char b : stream) model.step(b);

    TelnetState state;
    TelnetAnswer answer;
    std::string out, answers;
    for (unsigned char b : stream) {
        const int d = telnet_step(state, b, type, answer);
        FUZZ_CHECK(d >= -1 && d <= 255, "step returned %d", d);
        FUZZ_CHECK(answer.length >= 0 && answer.length <= telnet_answer_size, "answer length %d", answer.length);
        FUZZ_CHECK(state.subnegotiation_length >= 0 && state.subnegotiation_length <= telnet_subnegotiation_size,
                   "subnegotiation length %d", state.subnegotiation_length);
        if (d >= 0) out += static_cast<char>(d);
        answers.append(reinterpret_cast<const char*>(answer.bytes), static_cast<size_t>(answer.length));
    }
    check_allowed(answers);
    FUZZ_CHECK(out == model.out, "decoder delivered %zu data bytes, the tables %zu", out.size(), model.out.size());
    FUZZ_CHECK(answers == model.answers, "decoder answered %zu bytes, the tables %zu", answers.size(),
               model.answers.size());

    if (listener < 0) make_listener();
    // The loopback round is slower; a part of the inputs takes it.
    if (stream.size() <= 512 && (seed & 0xF0) == 0) through_network_link(stream, seed, model);
    return 0;
}
