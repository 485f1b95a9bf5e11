// The network link against a loopback server run by the test itself: option
// scan and host:port parsing, start-up messages, telnet on the wire, escaping,
// the host closing, and the link-write lock around answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/identity.h"
#include "core/options.h"
#include "core/startup.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/network_link.h"
#include "platform/console.h"
#include "platform/run_capture.h"
#include "platform/socket.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

const std::string ttype_is_vt100 = bytes({255, 250, 24, 0}) + "VT100" + bytes({255, 240});

// Opens the link with the options read from the given arguments, as
// start-up does; returns open's result and what was printed on standard
// error. Without a terminal type the link falls back to its own.
int open_with(std::vector<std::string> args, std::string* err, const char* terminal_type = nullptr,
              const LinkOps& link = network_link) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const Options options = options_read(static_cast<int>(args.size()), argv.data());
    testing::internal::CaptureStderr();
    int r = open_link_reporting(link, options.link, terminal_type);
    *err = testing::internal::GetCapturedStderr();
    return r;
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

// A port on which nothing listens: taken from the system and let go.
int free_port() {
    Listener l;
    return l.port;
}

// Reads exactly n bytes on the server side, each wait bounded.
std::string server_receive(int fd, size_t n) {
    std::string got;
    char chunk[4096];
    // Every pass takes at least one byte or ends the loop.
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t r = ::recv(fd, chunk, std::min(sizeof chunk, n - got.size()), 0);
        if (r <= 0) break;
        got.append(chunk, static_cast<size_t>(r));
    }
    return got;
}

// Nothing more is waiting on the server side (after the expected bytes).
bool server_has_nothing(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

void server_send(int fd, const std::string& s) {
    ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

EmulationOps test_emulation = {"test", "DORVIK-TEST", nullptr, nullptr, nullptr};

class NetworkLink : public testing::Test {
protected:
    Listener listener;
    int server = -1;

    void SetUp() override {
        program_name = "dorvik";
        current_emulation = nullptr;
        current_link = &network_link;
        // The size told lasts across connections: start each test without one.
        network_link.window_size(0, 0);
        connect_with(nullptr);
    }
    // (Re)opens the link to the listener and takes the connection.
    void connect_with(const char* terminal_type) {
        network_link.close();
        if (server >= 0) ::close(server);
        server = -1;
        ASSERT_GE(listener.fd, 0);
        std::string err;
        ASSERT_EQ(open_with({"dorvik", "-net", "127.0.0.1:" + std::to_string(listener.port)}, &err,
                            terminal_type),
                  1)
            << err;
        EXPECT_EQ(err, "");
        server = ::accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(server, 0);
    }
    void TearDown() override {
        network_link.close();
        if (server >= 0) ::close(server);
        current_emulation = nullptr;
        current_link = nullptr;
    }

    // Reads until `want` data bytes came or the reads stop giving any.
    std::string read_data(size_t want) {
        std::string got;
        unsigned char buffer[1024];
        for (int tries = 0; got.size() < want && tries < 20; ++tries) {
            int n = network_link.read(buffer, sizeof buffer);
            if (n < 0) break;
            got.append(reinterpret_cast<char*>(buffer), n);
        }
        return got;
    }
};

TEST(NetworkSpec, ParsingTable) {
    struct Case {
        const char* host_port;
        bool valid;
        uint32_t address;
        int port;
    };
    const Case cases[] = {
        {"localhost", true, 0x7F000001, 23},
        {"localhost:", true, 0x7F000001, 23},
        {"localhost:telnet", true, 0x7F000001, 23},
        {"LocalHost:99", true, 0x7F000001, 99},
        {"10.0.0.1:99", true, 0x0A000001, 99},
        {"10.0.0.1:99abc", true, 0x0A000001, 99},     // leading digits make the port
        {"10.0.0.1:65535", true, 0x0A000001, 65535},
        {"10.0.0.1:0", false, 0, 0},
        {"localhost:0", false, 0, 0},
        {"10.0.0.1:65536", false, 0, 0},               // must not wrap to port 0
        {"10.0.0.1:65559", false, 0, 0},               // nor to port 23
        {"10.0.0.1:99999999999999999999999", false, 0, 0},
        {"10.0.0.1:no-such-service", false, 0, 0},
        {"localhost:telnet:extra", false, 0, 0},       // cut at the first colon
        {":23", false, 0, 0},
        {"", false, 0, 0},
        {"no-such-host.invalid", false, 0, 0},
        // Numeric hosts follow inet_addr: 1 to 4 parts, decimal, octal, hex.
        {"127.1", true, 0x7F000001, 23},
        {"10.1.515", true, 0x0A010203, 23},
        {"2130706433", true, 0x7F000001, 23},
        {"0x7f.0.0.1", true, 0x7F000001, 23},
        {"0X7F.0.0.0x1", true, 0x7F000001, 23},
        {"017.0.0.010", true, 0x0F000008, 23},
        {"0.0.0.0", true, 0, 23},
        {"255.255.255.255", true, 0xFFFFFFFF, 23},
        {"1.2.65535", true, 0x0102FFFF, 23},
        {"1.2.65536", false, 0, 0},
        {"1.16777216", false, 0, 0},
        {"4294967296", false, 0, 0},
        {"256.0.0.1", false, 0, 0},
        {"1.2.3.256", false, 0, 0},
        {"1.2.3.4.5", false, 0, 0},
        {"1.2.3.", false, 0, 0},
        {"1..2", false, 0, 0},
        {"08.1.1.1", false, 0, 0},                      // 8 is no octal digit
        {"0x", false, 0, 0},
        {"0xg", false, 0, 0},
        {"1.2.3.x", false, 0, 0},
        {"1.2.3.4x", false, 0, 0},
        {"1.2.3.4 ", false, 0, 0},
        {"1password", false, 0, 0},                     // a digit first: never a name
    };
    for (const Case& c : cases) {
        uint32_t address = 0xDEADBEEF;
        int port = -1;
        bool ok = network_parse_spec(c.host_port, &address, &port);
        EXPECT_EQ(ok, c.valid) << c.host_port;
        if (ok && c.valid) {
            EXPECT_EQ(address, c.address) << c.host_port;
            EXPECT_EQ(port, c.port) << c.host_port;
        }
    }
}

TEST(NetworkSpec, NameIsDottedAddressAndPort) {
    EXPECT_EQ(socket_address_text(0x0A000001), "10.0.0.1");
    EXPECT_EQ(socket_address_text(0xFFFFFFFF), "255.255.255.255");
}

TEST(NetworkOpen, OptionScanAndMessages) {
    program_name = "dorvik";
    const std::string port = std::to_string(free_port());
    const std::string no_host = "dorvik : no host name specified\n";
    const std::string invalid = "dorvik : invalid host:port specification\n";
    const std::string refused = "dorvik : failed to connect\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string name;   // name slot after the attempt
    };
    const Case cases[] = {
        {{"dorvik"}, no_host, ""},
        {{"dorvik", "-net"}, no_host, ""},
        {{"dorvik", "-netx", "127.0.0.1"}, no_host, ""},
        {{"dorvik", "-port", "x", "-net"}, no_host, ""},
        {{"dorvik", "-net", "127.0.0.1:0"}, invalid, ""},
        {{"dorvik", "-net", "127.0.0.1:70000"}, invalid, ""},
        {{"dorvik", "-NET", "1.2.3.x"}, invalid, ""},
        {{"dorvik", "-net", "no-such-host.invalid"}, invalid, ""},
        // The first -net with a value wins; later ones are not looked at.
        {{"dorvik", "-Net", "127.0.0.1:" + port, "-net", "1.2.3.x"}, refused, "127.0.0.1:" + port},
        {{"dorvik", "-sjis", "-net", "0x7f.1:" + port}, refused, "127.0.0.1:" + port},
        {{"dorvik", "-net", "2130706433:" + port + "x"}, refused, "127.0.0.1:" + port},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(open_with(c.args, &err), 0) << c.args.back();
        EXPECT_EQ(err, c.message) << c.args.back();
        EXPECT_STREQ(network_link.name, c.name.c_str()) << c.args.back();
        unsigned char b[4];
        EXPECT_EQ(network_link.read(b, 4), -1);
        EXPECT_EQ(network_link.write(b, 4), -1);
    }
    network_link.close();
}

TEST_F(NetworkLink, NameAndTheDoubled255BothWays) {
    EXPECT_EQ(std::string(network_link.name), "127.0.0.1:" + std::to_string(listener.port));

    server_send(server, "x" + bytes({255, 255}) + "y" + bytes({255, 255, 255, 255}));
    EXPECT_EQ(read_data(4), "x" + bytes({255}) + "y" + bytes({255, 255}));

    const std::string out = "a" + bytes({255}) + "b" + bytes({255, 255});
    EXPECT_EQ(network_link.write(reinterpret_cast<const unsigned char*>(out.data()),
                                 static_cast<int>(out.size())),
              static_cast<int>(out.size()));
    EXPECT_EQ(server_receive(server, 8), "a" + bytes({255, 255}) + "b" + bytes({255, 255, 255, 255}));
}

TEST_F(NetworkLink, ProtocolOnlyReceiveReturnsZeroAndAnswers) {
    const std::string opening = bytes({255, 253, 24, 255, 251, 1, 255, 251, 3, 255, 253, 31,
                                       255, 253, 1, 255, 250, 24, 1, 255, 240});
    const std::string answers =
        bytes({255, 251, 24, 255, 253, 1, 255, 253, 3, 255, 251, 31, 255, 252, 1}) + ttype_is_vt100;
    server_send(server, opening);
    unsigned char buffer[64];
    std::string got;
    for (int tries = 0; got.size() < answers.size() && tries < 5; ++tries) {
        EXPECT_EQ(network_link.read(buffer, sizeof buffer), 0);
        got += server_receive(server, answers.size() - got.size());
    }
    EXPECT_EQ(got, answers);
    // Nothing at all arrives: read waits its second and reports 0, not failure.
    EXPECT_EQ(network_link.read(buffer, sizeof buffer), 0);
}

TEST_F(NetworkLink, TerminalTypeOfTheCurrentEmulation) {
    current_emulation = &test_emulation;
    connect_with(current_emulation->terminal_type);  // start-up hands it to open
    server_send(server, bytes({255, 250, 24, 1, 255, 240}));
    unsigned char buffer[16];
    EXPECT_EQ(network_link.read(buffer, sizeof buffer), 0);
    const std::string want = bytes({255, 250, 24, 0}) + "DORVIK-TEST" + bytes({255, 240});
    EXPECT_EQ(server_receive(server, want.size()), want);
}

// The host's request cut into two receives at every position.
TEST_F(NetworkLink, NegotiationSplitAcrossReceives) {
    const std::string request = bytes({255, 253, 24, 255, 250, 24, 1, 255, 240});
    const std::string answers = bytes({255, 251, 24}) + ttype_is_vt100;
    for (size_t k = 1; k < request.size(); ++k) {
        server_send(server, "<" + request.substr(0, k));
        EXPECT_EQ(read_data(1), "<") << k;
        server_send(server, request.substr(k) + ">");
        EXPECT_EQ(read_data(1), ">") << k;
        EXPECT_EQ(server_receive(server, answers.size()), answers) << k;
        EXPECT_TRUE(server_has_nothing(server)) << k;
    }
}

TEST_F(NetworkLink, ReadNeverPastMax) {
    server_send(server, std::string(300, 'z'));
    unsigned char buffer[32];
    std::memset(buffer, 0xAA, sizeof buffer);
    int n = network_link.read(buffer, 10);
    ASSERT_GT(n, 0);
    EXPECT_LE(n, 10);
    for (size_t i = 10; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
    EXPECT_EQ(read_data(300 - n), std::string(300 - n, 'z'));
}

TEST_F(NetworkLink, HostCloseEndsReadsThenWrites) {
    server_send(server, "bye");
    ::shutdown(server, SHUT_RDWR);
    ::close(server);
    server = -1;
    unsigned char buffer[64];
    std::string got;
    int n = 0;
    for (int tries = 0; tries < 10; ++tries) {
        n = network_link.read(buffer, sizeof buffer);
        if (n < 0) break;
        got.append(reinterpret_cast<char*>(buffer), n);
    }
    EXPECT_EQ(got, "bye");   // what came before the close is not lost
    EXPECT_EQ(n, -1);
    EXPECT_EQ(network_link.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(network_link.write(reinterpret_cast<const unsigned char*>("k"), 1), -1);
    network_link.close();
    EXPECT_EQ(network_link.write(reinterpret_cast<const unsigned char*>("k"), 1), -1);
}

// More than the socket buffers hold, so sends are partial and must go on
// where they stopped.
TEST_F(NetworkLink, LargeWriteArrivesWholeAndEscaped) {
    std::string out;
    for (int i = 0; i < 300000; ++i) out += static_cast<char>(i % 7 == 0 ? 255 : 'a' + i % 26);
    std::string want;
    for (char c : out) {
        want += c;
        if (static_cast<unsigned char>(c) == 255) want += c;
    }
    std::string got;
    std::thread reader([&] { got = server_receive(server, want.size()); });
    int n = network_link.write(reinterpret_cast<const unsigned char*>(out.data()),
                               static_cast<int>(out.size()));
    reader.join();
    EXPECT_EQ(n, static_cast<int>(out.size()));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// An answer is written under the link-write lock: while another writer holds
// it, read cannot finish sending its answer.
TEST_F(NetworkLink, AnswersTakeTheLinkWriteLock) {
    std::unique_lock<std::mutex> held(link_write_mutex);
    server_send(server, bytes({255, 253, 24}));
    std::atomic<bool> returned{false};
    int result = -2;
    std::thread receiver([&] {
        unsigned char buffer[16];
        result = network_link.read(buffer, sizeof buffer);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(server_has_nothing(server));
    held.unlock();
    receiver.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(server_receive(server, 3), bytes({255, 251, 24}));
}

int write_text(const LinkOps& link, const std::string& s) {
    return link.write(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

// A CR we send goes out as CR NUL in text without the host's echo, alone
// when the host echoes or we send binary; 255 is doubled in every case.
TEST_F(NetworkLink, CarriageReturnOnTheWire) {
    struct Case {
        const char* what;
        std::string from_host;   // options the host sent first
        std::string answers;     // our answers to them
        std::string wire;        // what "a\rb\xff\r" becomes
    };
    const Case cases[] = {
        {"text, no echo", "", "", "a\r" + bytes({0}) + "b" + bytes({255, 255}) + "\r" + bytes({0})},
        {"the host echoes", bytes({255, 251, 1}), bytes({255, 253, 1}),
         "a\rb" + bytes({255, 255}) + "\r"},
        {"the host stopped echoing", bytes({255, 251, 1, 255, 252, 1}), bytes({255, 253, 1}),
         "a\r" + bytes({0}) + "b" + bytes({255, 255}) + "\r" + bytes({0})},
        {"we send binary", bytes({255, 253, 0}), bytes({255, 251, 0}),
         "a\rb" + bytes({255, 255}) + "\r"},
        {"only the host sends binary", bytes({255, 251, 0}), bytes({255, 253, 0}),
         "a\r" + bytes({0}) + "b" + bytes({255, 255}) + "\r" + bytes({0})},
    };
    for (const Case& c : cases) {
        connect_with(nullptr);
        server_send(server, c.from_host + "!");
        EXPECT_EQ(read_data(1), "!") << c.what;
        EXPECT_EQ(server_receive(server, c.answers.size()), c.answers) << c.what;
        const std::string out = "a\rb" + bytes({255}) + "\r";
        EXPECT_EQ(write_text(network_link, out), static_cast<int>(out.size())) << c.what;
        EXPECT_EQ(server_receive(server, c.wire.size()), c.wire) << c.what;
        EXPECT_TRUE(server_has_nothing(server)) << c.what;
    }
}

// The host's CR NUL is a CR in text and two bytes in binary.
TEST_F(NetworkLink, CarriageReturnNulFromTheHost) {
    server_send(server, "a\r" + bytes({0}) + "b");
    EXPECT_EQ(read_data(3), "a\rb");
    server_send(server, bytes({255, 251, 0}) + "c\r" + bytes({0}) + "d");
    EXPECT_EQ(read_data(4), "c\r" + bytes({0}) + "d");
    EXPECT_EQ(server_receive(server, 3), bytes({255, 253, 0}));
}

// The size goes to the host once it asks, again on every change while it
// wants it, and no more once it refused; each 255 in it doubled.
TEST_F(NetworkLink, WindowSizeToldWhenAskedAndOnEveryChange) {
    EXPECT_EQ(network_link.window_size(24, 80), 0);   // not asked for yet
    EXPECT_TRUE(server_has_nothing(server));
    server_send(server, bytes({255, 253, 31}) + "!");
    EXPECT_EQ(read_data(1), "!");
    const std::string first = bytes({255, 251, 31, 255, 250, 31, 0, 80, 0, 24, 255, 240});
    EXPECT_EQ(server_receive(server, first.size()), first);

    struct Size {
        int rows, cols;
        std::string wire;
    };
    const Size sizes[] = {
        {29, 100, bytes({255, 250, 31, 0, 100, 0, 29, 255, 240})},
        {1, 2, bytes({255, 250, 31, 0, 2, 0, 1, 255, 240})},
        {255, 511, bytes({255, 250, 31, 1, 255, 255, 0, 255, 255, 255, 240})},
        {199, 500, bytes({255, 250, 31, 1, 244, 0, 199, 255, 240})},
    };
    for (const Size& z : sizes) {
        EXPECT_EQ(network_link.window_size(z.rows, z.cols), 1) << z.rows << "x" << z.cols;
        EXPECT_EQ(server_receive(server, z.wire.size()), z.wire) << z.rows << "x" << z.cols;
    }

    server_send(server, bytes({255, 254, 31}) + "!");
    EXPECT_EQ(read_data(1), "!");
    EXPECT_EQ(server_receive(server, 3), bytes({255, 252, 31}));
    EXPECT_EQ(network_link.window_size(30, 90), 0);
    EXPECT_TRUE(server_has_nothing(server));
}

// A size learnt before a new connection is told when the new host asks.
TEST_F(NetworkLink, SizeKeptAcrossReconnection) {
    EXPECT_EQ(network_link.window_size(30, 90), 0);
    connect_with(nullptr);
    server_send(server, bytes({255, 253, 31}) + "!");
    EXPECT_EQ(read_data(1), "!");
    const std::string want = bytes({255, 251, 31, 255, 250, 31, 0, 90, 0, 30, 255, 240});
    EXPECT_EQ(server_receive(server, want.size()), want);
}

// A transfer asks for binary both ways and starts once the host has replied;
// its end asks to leave binary, and CR is CR NUL again at once.
TEST_F(NetworkLink, TransferAsksForBinaryAndWaitsForTheReply) {
    std::atomic<bool> started{false};
    std::thread transfer([&] {
        network_link.transfer_mode(true);
        started = true;
    });
    EXPECT_EQ(server_receive(server, 6), bytes({255, 253, 0, 255, 251, 0}));
    server_send(server, bytes({255, 251, 0, 255, 253, 0}) + "\r" + bytes({0}));
    EXPECT_EQ(read_data(2), "\r" + bytes({0}));   // the host now sends binary
    transfer.join();
    EXPECT_TRUE(started.load());
    EXPECT_TRUE(server_has_nothing(server));       // the replies are not answered
    EXPECT_EQ(write_text(network_link, "\r"), 1);
    EXPECT_EQ(server_receive(server, 1), "\r");

    network_link.transfer_mode(false);
    EXPECT_EQ(server_receive(server, 6), bytes({255, 254, 0, 255, 252, 0}));
    EXPECT_EQ(write_text(network_link, "\r"), 1);
    EXPECT_EQ(server_receive(server, 2), "\r" + bytes({0}));
    server_send(server, bytes({255, 252, 0, 255, 254, 0}) + "\r" + bytes({0}));
    EXPECT_EQ(read_data(1), "\r");
    EXPECT_TRUE(server_has_nothing(server));
}

// Binary the host turned on itself stays on after a transfer.
TEST_F(NetworkLink, TransferLeavesBinaryTheHostChose) {
    server_send(server, bytes({255, 253, 0, 255, 251, 0}) + "!");
    EXPECT_EQ(read_data(1), "!");
    EXPECT_EQ(server_receive(server, 6), bytes({255, 251, 0, 255, 253, 0}));
    network_link.transfer_mode(true);
    network_link.transfer_mode(false);
    EXPECT_TRUE(server_has_nothing(server));
    EXPECT_EQ(write_text(network_link, "\r"), 1);
    EXPECT_EQ(server_receive(server, 1), "\r");
}

// A host that never replies: the transfer still starts, in text.
TEST_F(NetworkLink, TransferGoesOnWhenTheHostIgnoresTheRequest) {
    network_link.transfer_mode(true);
    EXPECT_EQ(server_receive(server, 6), bytes({255, 253, 0, 255, 251, 0}));
    EXPECT_EQ(write_text(network_link, "\r"), 1);
    EXPECT_EQ(server_receive(server, 2), "\r" + bytes({0}));
    network_link.transfer_mode(false);
    // Nothing was agreed; the receive request is withdrawn, sending is text.
    EXPECT_EQ(server_receive(server, 3), bytes({255, 254, 0}));
}

// The plain TCP link: its name, every byte value both ways untouched, no
// answer to what looks like telnet, the host's close, and a second open.
TEST(RawLink, EveryByteBothWaysUntouched) {
    program_name = "dorvik";
    Listener listener;
    ASSERT_GE(listener.fd, 0);
    const std::string host_port = "127.0.0.1:" + std::to_string(listener.port);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string telnetish = bytes({255, 253, 24, 255, 251, 1, 255, 250, 24, 1, 255, 240}) +
                                  "\r" + bytes({0, 255, 255});
    for (int round = 0; round < 2; ++round) {
        std::string err;
        ASSERT_EQ(open_with({"dorvik", "-raw", host_port}, &err, nullptr, raw_link), 1) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(std::string(raw_link.name), "raw on " + host_port);
        EXPECT_EQ(raw_link.window_size, nullptr);
        EXPECT_EQ(raw_link.transfer_mode, nullptr);
        int server = ::accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(server, 0);

        server_send(server, all + telnetish);
        std::string got;
        unsigned char buffer[1024];
        for (int tries = 0; got.size() < all.size() + telnetish.size() && tries < 20; ++tries) {
            int n = raw_link.read(buffer, sizeof buffer);
            if (n < 0) break;
            got.append(reinterpret_cast<char*>(buffer), n);
        }
        EXPECT_TRUE(got == all + telnetish);
        EXPECT_TRUE(server_has_nothing(server));   // nothing answered

        EXPECT_EQ(write_text(raw_link, all + "\r\r"), 258);
        EXPECT_TRUE(server_receive(server, 258) == all + "\r\r");
        EXPECT_TRUE(server_has_nothing(server));

        ::close(server);
        int n = 0;
        for (int tries = 0; tries < 10 && n >= 0; ++tries) n = raw_link.read(buffer, sizeof buffer);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(write_text(raw_link, "k"), -1);
        raw_link.close();
    }
}

TEST(RawLink, OpenMessages) {
    program_name = "dorvik";
    const std::string port = std::to_string(free_port());
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string name;
    };
    const Case cases[] = {
        {{"dorvik", "-raw"}, "dorvik : no host name specified\n", ""},
        {{"dorvik", "-net", "127.0.0.1:" + port, "-raw"}, "dorvik : no host name specified\n", ""},
        {{"dorvik", "-raw", "1.2.3.x"}, "dorvik : invalid host:port specification\n", ""},
        {{"dorvik", "-RAW", "127.0.0.1:" + port}, "dorvik : failed to connect\n",
         "raw on 127.0.0.1:" + port},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(open_with(c.args, &err, nullptr, raw_link), 0) << c.args.back();
        EXPECT_EQ(err, c.message) << c.args.back();
        EXPECT_STREQ(raw_link.name, c.name.c_str()) << c.args.back();
        unsigned char b[4];
        EXPECT_EQ(raw_link.read(b, 4), -1);
        EXPECT_EQ(raw_link.write(b, 4), -1);
    }
    raw_link.close();
}

// Signals and empty non-blocking reads are "nothing yet", never a failure;
// only the end of the stream is a hang-up.
TEST(SocketLayer, InterruptionsAreNotFailures) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    unsigned char buffer[8];
    EXPECT_EQ(socket_wait_readable(pair[0], 0), socket_nothing);
    EXPECT_EQ(socket_receive(pair[0], buffer, sizeof buffer), socket_nothing);   // EAGAIN

    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    std::atomic<bool> done{false};
    int waited = 99;
    std::thread waiter([&] {
        waited = socket_wait_readable(pair[0], 10000);
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) {
        ::pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waiter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(waited, socket_nothing);

    ASSERT_EQ(::write(pair[1], "ab", 2), 2);
    ::close(pair[1]);
    EXPECT_EQ(socket_wait_readable(pair[0], 1000), 1);
    EXPECT_EQ(socket_receive(pair[0], buffer, sizeof buffer), 2);
    EXPECT_EQ(socket_wait_readable(pair[0], 1000), 1);
    EXPECT_EQ(socket_receive(pair[0], buffer, sizeof buffer), socket_hung_up);
    ::close(pair[0]);
}

TEST(RunCapture, OutputStatusAndMissingProgram) {
    CaptureResult ok = run_capture({"printf", "a\\nb"});
    EXPECT_TRUE(ok.started);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.output, "a\nb");

    // Standard error is captured too; arguments reach the program unchanged,
    // no shell in between.
    CaptureResult err = run_capture({"ls", "/no/such;dir $(x)"});
    EXPECT_TRUE(err.started);
    EXPECT_NE(err.status, 0);
    EXPECT_NE(err.output.find("/no/such;dir $(x)"), std::string::npos);

    CaptureResult missing = run_capture({"dorvik-no-such-program"});
    EXPECT_FALSE(missing.started);

    CaptureResult capped = run_capture({"head", "-c", "5000", "/dev/zero"}, 100);
    EXPECT_EQ(capped.output.size(), 100u);
    EXPECT_EQ(capped.status, 0);
}

TEST(NetworkStatus, ReportGoesToTheConsoleWithCrLf) {
    console_use_memory(25, 80);
    size_t before = memconsole::console_output().size();
    network_link.show_status();
    std::string shown = memconsole::console_output().substr(before);
    ASSERT_FALSE(shown.empty());
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\n') {
            ASSERT_TRUE(i > 0 && shown[i - 1] == '\r') << i;
        }
    }
}

}  // namespace
