// The telnet decoder: what it delivers as data and what it answers, byte by
// byte and across receive boundaries.
#include <gtest/gtest.h>

#include <string>

#include "link/telnet.h"

namespace {

struct Fed {
    std::string data;
    std::string answers;
};

void feed(TelnetState& state, const std::string& bytes, Fed& out,
          const char* type = "VT100") {
    TelnetAnswer answer;
    for (char c : bytes) {
        int d = telnet_step(state, static_cast<unsigned char>(c), type, answer);
        if (d >= 0) out.data += static_cast<char>(d);
        out.answers.append(reinterpret_cast<const char*>(answer.bytes), answer.length);
    }
}

Fed feed_all(const std::string& bytes, const char* type = "VT100") {
    TelnetState state;
    Fed out;
    feed(state, bytes, out, type);
    return out;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

const std::string IAC = bytes({255});
const std::string ttype_send = bytes({255, 250, 24, 1, 255, 240});
const std::string ttype_is_vt100 = bytes({255, 250, 24, 0}) + "VT100" + bytes({255, 240});

struct Case {
    const char* what;
    std::string in;
    std::string data;
    std::string answers;
};

TEST(TelnetDecoder, DecoderTable) {
    const Case cases[] = {
        {"plain data passes", "abc\r\n", "abc\r\n", ""},
        {"all non-IAC bytes are data", bytes({0, 1, 127, 128, 240, 250, 254}),
         bytes({0, 1, 127, 128, 240, 250, 254}), ""},
        {"doubled 255 is one data byte", "a" + bytes({255, 255}) + "b", "a" + IAC + "b", ""},
        {"two doubled 255s", bytes({255, 255, 255, 255}), bytes({255, 255}), ""},
        {"IAC SE without a request answers nothing", bytes({255, 240}) + "x", "x", ""},
        {"IAC below 240 is dropped and stays in command state",
         bytes({255, 5}) + "xy" + bytes({241}) + "z", "z", ""},
        {"after a dropped byte the next verb is still a command",
         bytes({255, 0, 251, 3}) + "q", "q", bytes({255, 253, 3})},
        {"subnegotiation bytes are not data", bytes({255, 250}) + "abc" + bytes({255, 240}) + "d",
         "d", ""},
        {"doubled 255 inside a subnegotiation stays in it",
         bytes({255, 250, 24, 255, 255}) + "zz" + bytes({255, 240}) + "e", "e", ""},
        {"terminal-type request", ttype_send, "", ttype_is_vt100},
        {"request with trailing bytes still answered",
         bytes({255, 250, 24, 1, 7, 8, 255, 240}), "", ttype_is_vt100},
        {"one byte subnegotiation", bytes({255, 250, 24, 255, 240}), "", ""},
        {"IS from the host is not a request", bytes({255, 250, 24, 0, 255, 240}), "", ""},
        {"other option's SEND", bytes({255, 250, 31, 1, 255, 240}), "", ""},
        {"doubled 255 as the first subnegotiation byte",
         bytes({255, 250, 255, 255, 1, 255, 240}), "", ""},
        {"second IAC SE answers again", ttype_send + bytes({255, 240}), "",
         ttype_is_vt100 + ttype_is_vt100},
        {"IAC SB empties the buffer", ttype_send + bytes({255, 250, 255, 240}), "", ttype_is_vt100},
        {"data around negotiation", "A" + bytes({255, 253, 24}) + "B" + ttype_send + "C", "ABC",
         bytes({255, 251, 24}) + ttype_is_vt100},
    };
    for (const Case& c : cases) {
        Fed got = feed_all(c.in);
        EXPECT_EQ(got.data, c.data) << c.what;
        EXPECT_EQ(got.answers, c.answers) << c.what;
    }
}

TEST(TelnetDecoder, EveryCommandFromNopToGaReturnsToData) {
    for (int b = 241; b <= 249; ++b) {
        Fed got = feed_all("a" + bytes({255, b}) + "b" + bytes({255, b}));
        EXPECT_EQ(got.data, "ab") << b;
        EXPECT_EQ(got.answers, "") << b;
    }
}

TEST(TelnetDecoder, AnswerTable) {
    struct Row {
        int verb;
        int option;
        std::string answer;
        bool kept;   // an option that stays on: a second request is not answered
    };
    const Row rows[] = {
        {251, 1, bytes({255, 253, 1}), false},     {251, 24, bytes({255, 254, 24}), false},
        {251, 3, bytes({255, 253, 3}), true},      {251, 0, bytes({255, 253, 0}), true},
        {251, 255, bytes({255, 254, 255}), false}, {253, 24, bytes({255, 251, 24}), false},
        {253, 1, bytes({255, 252, 1}), false},     {253, 31, bytes({255, 251, 31}), true},
        {253, 0, bytes({255, 251, 0}), true},      {253, 3, bytes({255, 251, 3}), true},
        {251, 31, bytes({255, 254, 31}), false},   {253, 5, bytes({255, 252, 5}), false},
        {252, 1, "", false},                       {252, 24, "", false},
        {252, 3, "", false},                       {254, 1, "", false},
        {254, 24, "", false},                      {254, 31, "", false},
        {252, 0, "", false},                       {254, 0, "", false},
    };
    for (const Row& r : rows) {
        // The option byte is consumed whatever it is; the next byte is data.
        Fed got = feed_all(bytes({255, r.verb, r.option}) + "x");
        EXPECT_EQ(got.answers, r.answer) << r.verb << " " << r.option;
        EXPECT_EQ(got.data, "x") << r.verb << " " << r.option;
        // Refusals, echo and terminal type keep no state: the same request
        // is answered again. An option taken up is not confirmed twice.
        Fed twice = feed_all(bytes({255, r.verb, r.option, 255, r.verb, r.option}));
        EXPECT_EQ(twice.answers, r.kept ? r.answer : r.answer + r.answer)
            << r.verb << " " << r.option;
    }
}

TEST(TelnetDecoder, TerminalTypeComesFromTheCaller) {
    Fed got = feed_all(ttype_send, "DORVIK-TEST");
    EXPECT_EQ(got.answers, bytes({255, 250, 24, 0}) + "DORVIK-TEST" + bytes({255, 240}));
    // A name too long for the answer buffer is cut, never written past it.
    std::string huge(400, 'T');
    Fed cut = feed_all(ttype_send, huge.c_str());
    ASSERT_EQ(cut.answers.size(), static_cast<size_t>(telnet_answer_size));
    EXPECT_EQ(cut.answers.substr(cut.answers.size() - 2), bytes({255, 240}));
}

TEST(TelnetDecoder, LongSubnegotiationKeepsFirstBytesAndState) {
    std::string body = bytes({24, 1});
    for (int i = 0; i < 300; ++i) body += static_cast<char>('a' + i % 26);
    body += bytes({255, 255});   // a doubled 255 past the limit is dropped too
    TelnetState state;
    Fed got;
    feed(state, bytes({255, 250}) + body + bytes({255, 240}) + "after" + IAC + IAC, got);
    EXPECT_EQ(state.subnegotiation_length, telnet_subnegotiation_size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(state.subnegotiation), 80), body.substr(0, 80));
    EXPECT_EQ(got.answers, ttype_is_vt100);
    EXPECT_EQ(got.data, "after" + IAC);
    EXPECT_EQ(state.mode, TelnetMode::data);
}

TEST(TelnetDecoder, DoubledIacInSubnegotiationIsStoredOnce) {
    TelnetState state;
    Fed got;
    feed(state, bytes({255, 250, 24, 255, 255, 9}), got);
    ASSERT_EQ(state.subnegotiation_length, 3);
    EXPECT_EQ(state.subnegotiation[1], 255);
    EXPECT_EQ(state.subnegotiation[2], 9);
    EXPECT_EQ(state.mode, TelnetMode::subnegotiation);
}

// A host's opening as a real server sends it, with data and a literal 255.
// Cut into two receives at every position, it must decode as in one piece.
TEST(TelnetDecoder, SplitAtEveryPositionDecodesTheSame) {
    const std::string stream = "hi" + bytes({255, 253, 24, 255, 251, 1, 255, 251, 3}) +
                               bytes({255, 255}) + "x" + ttype_send + bytes({255, 253, 31}) +
                               bytes({255, 241}) + "end" + bytes({255, 5, 250}) + "s" +
                               bytes({255, 240}) + "!";
    Fed whole = feed_all(stream);
    ASSERT_EQ(whole.data, "hi" + IAC + "xend!");
    ASSERT_EQ(whole.answers, bytes({255, 251, 24, 255, 253, 1, 255, 253, 3}) + ttype_is_vt100 +
                                 bytes({255, 251, 31}));
    for (size_t k = 1; k < stream.size(); ++k) {
        TelnetState state;
        Fed got;
        feed(state, stream.substr(0, k), got);
        feed(state, stream.substr(k), got);
        EXPECT_EQ(got.data, whole.data) << "split at " << k;
        EXPECT_EQ(got.answers, whole.answers) << "split at " << k;
    }
}

// Bytes of one side as a string, for the state tables below.
std::string sent_by(const TelnetAnswer& answer) {
    return std::string(reinterpret_cast<const char*>(answer.bytes), answer.length);
}

// CR NUL is a lone CR while the host sends text; in binary it is two bytes.
TEST(TelnetDecoder, CarriageReturnNulFromTheHost) {
    const Case cases[] = {
        {"CR NUL is CR", "a\r" + bytes({0}) + "b", "a\rb", ""},
        {"CR LF stays", "a\r\nb", "a\r\nb", ""},
        {"a NUL alone stays", bytes({0, 'a', 0}), bytes({0, 'a', 0}), ""},
        {"only the first NUL after CR goes", "\r" + bytes({0, 0}), "\r" + bytes({0}), ""},
        {"CR CR NUL", "\r\r" + bytes({0}), "\r\r", ""},
        {"a command between CR and NUL", "\r" + bytes({255, 241, 0}), "\r", ""},
        {"a doubled 255 between", "\r" + bytes({255, 255, 0}), "\r" + bytes({255, 0}), ""},
        {"in binary CR NUL is two bytes", bytes({255, 251, 0}) + "\r" + bytes({0}),
         "\r" + bytes({0}), bytes({255, 253, 0})},
        {"binary we send does not change what we receive",
         bytes({255, 253, 0}) + "\r" + bytes({0}), "\r", bytes({255, 251, 0})},
        {"text again after WONT BINARY",
         bytes({255, 251, 0, 255, 252, 0}) + "\r" + bytes({0}), "\r",
         bytes({255, 253, 0, 255, 254, 0})},
    };
    for (const Case& c : cases) {
        Fed got = feed_all(c.in);
        EXPECT_EQ(got.data, c.data) << c.what;
        EXPECT_EQ(got.answers, c.answers) << c.what;
    }
}

// Whether a CR we send needs a NUL: only in text without the host's echo.
TEST(TelnetDecoder, CarriageReturnWeSendTakesNulInTextWithoutEcho) {
    struct Row {
        const char* what;
        std::string in;
        bool nul;
    };
    const Row rows[] = {
        {"at the start", "", true},
        {"the host echoes", bytes({255, 251, 1}), false},
        {"the host stopped echoing", bytes({255, 251, 1, 255, 252, 1}), true},
        {"we send binary", bytes({255, 253, 0}), false},
        {"binary ended", bytes({255, 253, 0, 255, 254, 0}), true},
        {"only the host sends binary", bytes({255, 251, 0}), true},
        {"binary and echo", bytes({255, 253, 0, 255, 251, 1}), false},
    };
    for (const Row& r : rows) {
        TelnetState state;
        Fed got;
        feed(state, r.in, got);
        EXPECT_EQ(telnet_cr_needs_nul(state), r.nul) << r.what;
    }
}

// Our requests for binary: the host's reply is not answered, a refusal
// leaves the option off, and leaving binary needs no consent for sending.
TEST(TelnetDecoder, BinaryRequestedForATransfer) {
    struct Row {
        const char* what;
        std::string before;   // from the host before the request
        bool binary;          // the request
        std::string request;  // what we ask
        std::string reply;    // the host's reply
        std::string answers;  // our answers to the reply
        bool receive, send;   // the directions in binary at the end
    };
    const std::string will = bytes({255, 251, 0}), wont = bytes({255, 252, 0});
    const std::string do_ = bytes({255, 253, 0}), dont = bytes({255, 254, 0});
    const Row rows[] = {
        {"agreed both ways", "", true, do_ + will, will + do_, "", true, true},
        {"agreed in the other order", "", true, do_ + will, do_ + will, "", true, true},
        {"refused both ways", "", true, do_ + will, wont + dont, "", false, false},
        {"no reply yet", "", true, do_ + will, "", "", false, false},
        {"the host already sends binary", will, true, will, do_, "", true, true},
        {"already binary both ways", will + do_, true, "", "", "", true, true},
        {"back to text, confirmed", will + do_, false, dont + wont, wont + dont, "", false, false},
        {"back to text, no reply yet", will + do_, false, dont + wont, "", "", true, false},
        {"nothing to leave", "", false, "", "", "", false, false},
    };
    for (const Row& r : rows) {
        TelnetState state;
        Fed got;
        feed(state, r.before, got);
        TelnetAnswer request;
        telnet_request_binary(state, r.binary, request);
        EXPECT_EQ(sent_by(request), r.request) << r.what;
        // Asked twice while the reply is out: asked once.
        telnet_request_binary(state, r.binary, request);
        EXPECT_EQ(sent_by(request), "") << r.what;
        Fed reply;
        feed(state, r.reply + "z", reply);
        EXPECT_EQ(reply.answers, r.answers) << r.what;
        EXPECT_EQ(reply.data, "z") << r.what;
        EXPECT_EQ(state.binary_receive.on, r.receive) << r.what;
        EXPECT_EQ(state.binary_send.on, r.send) << r.what;
        EXPECT_EQ(telnet_send_request_open(state), r.binary && r.reply.empty() && !r.request.empty())
            << r.what;
    }
}

// A transfer that ends before the host replied withdraws its request; the
// late replies and the host's confirmations end with both directions in text.
TEST(TelnetDecoder, BinaryRequestWithdrawnBeforeTheReply) {
    TelnetState state;
    TelnetAnswer request;
    telnet_request_binary(state, true, request);
    EXPECT_EQ(sent_by(request), bytes({255, 253, 0, 255, 251, 0}));
    telnet_request_binary(state, false, request);
    EXPECT_EQ(sent_by(request), bytes({255, 254, 0, 255, 252, 0}));
    EXPECT_FALSE(telnet_send_request_open(state));
    EXPECT_TRUE(telnet_cr_needs_nul(state));
    Fed got;
    feed(state, bytes({255, 251, 0, 255, 253, 0, 255, 252, 0, 255, 254, 0}), got);
    EXPECT_EQ(got.answers, bytes({255, 254, 0, 255, 252, 0}));
    EXPECT_FALSE(state.binary_receive.on);
    EXPECT_FALSE(state.binary_send.on);
    // Quiet from here: the same confirmations again get no answer.
    Fed again;
    feed(state, bytes({255, 252, 0, 255, 254, 0}), again);
    EXPECT_EQ(again.answers, "");
}

// The options that are kept: once on, turned off by the host's WONT or DONT
// with a confirmation, and off requests for what is off are not answered.
TEST(TelnetDecoder, KeptOptionsTurnOffWithConfirmation) {
    const Case cases[] = {
        {"SGA from the host on and off", bytes({255, 251, 3, 255, 252, 3, 255, 252, 3}), "",
         bytes({255, 253, 3, 255, 254, 3})},
        {"SGA from us on and off", bytes({255, 253, 3, 255, 254, 3, 255, 254, 3}), "",
         bytes({255, 251, 3, 255, 252, 3})},
        {"binary on again after off", bytes({255, 253, 0, 255, 254, 0, 255, 253, 0}), "",
         bytes({255, 251, 0, 255, 252, 0, 255, 251, 0})},
        {"window size on and off", bytes({255, 253, 31, 255, 254, 31, 255, 254, 31}), "",
         bytes({255, 251, 31, 255, 252, 31})},
        {"the host's WILL window size is refused", bytes({255, 251, 31}), "",
         bytes({255, 254, 31})},
    };
    for (const Case& c : cases) {
        Fed got = feed_all(c.in);
        EXPECT_EQ(got.data, c.data) << c.what;
        EXPECT_EQ(got.answers, c.answers) << c.what;
    }
}

// The window size: told with the host's first DO when known, again on every
// change while agreed, never when refused; each 255 in it doubled.
TEST(TelnetDecoder, WindowSizeReport) {
    auto report = [](std::initializer_list<int> body) {
        return bytes({255, 250, 31}) + bytes(body) + bytes({255, 240});
    };
    struct Row {
        int rows, cols;
        std::string body;
    };
    const Row rows[] = {
        {24, 80, report({0, 80, 0, 24})},
        {1, 2, report({0, 2, 0, 1})},
        {199, 500, report({1, 244, 0, 199})},
        {255, 255, report({0, 255, 255, 0, 255, 255})},
        {511, 65535, report({255, 255, 255, 255, 1, 255, 255})},
        {70000, 65280, report({255, 255, 0, 255, 255, 255, 255})},
    };
    for (const Row& r : rows) {
        // Known before the host asks: told with the agreement.
        TelnetState state;
        TelnetAnswer answer;
        EXPECT_EQ(telnet_window_size(state, r.rows, r.cols, answer), 0);
        EXPECT_EQ(answer.length, 0);
        Fed got;
        feed(state, bytes({255, 253, 31}), got);
        EXPECT_EQ(got.answers, bytes({255, 251, 31}) + r.body) << r.rows << "x" << r.cols;

        // Learnt after: told on the change.
        TelnetState later;
        Fed agreed;
        feed(later, bytes({255, 253, 31}), agreed);
        EXPECT_EQ(agreed.answers, bytes({255, 251, 31}));
        EXPECT_EQ(telnet_window_size(later, r.rows, r.cols, answer), 1);
        EXPECT_EQ(sent_by(answer), r.body) << r.rows << "x" << r.cols;

        // Refused by the host afterwards: no more reports.
        Fed off;
        feed(later, bytes({255, 254, 31}), off);
        EXPECT_EQ(telnet_window_size(later, r.rows, r.cols, answer), 0);
        EXPECT_EQ(answer.length, 0);
    }
    // An unknown size (0) is not told.
    TelnetState state;
    Fed got;
    feed(state, bytes({255, 253, 31}), got);
    TelnetAnswer answer;
    EXPECT_EQ(telnet_window_size(state, 0, 80, answer), 0);
    EXPECT_EQ(telnet_window_size(state, -3, 80, answer), 0);
}

}  // namespace
