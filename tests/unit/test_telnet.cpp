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
         bytes({255, 0, 251, 3}) + "q", "q", bytes({255, 254, 3})},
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
    };
    const Row rows[] = {
        {251, 1, bytes({255, 253, 1})},     {251, 24, bytes({255, 254, 24})},
        {251, 3, bytes({255, 254, 3})},     {251, 0, bytes({255, 254, 0})},
        {251, 255, bytes({255, 254, 255})}, {253, 24, bytes({255, 251, 24})},
        {253, 1, ""},                       {253, 31, bytes({255, 252, 31})},
        {253, 0, bytes({255, 252, 0})},     {253, 3, bytes({255, 252, 3})},
        {252, 1, ""},                       {252, 24, ""},
        {252, 3, ""},                       {254, 1, ""},
        {254, 24, ""},                      {254, 31, ""},
    };
    for (const Row& r : rows) {
        // The option byte is consumed whatever it is; the next byte is data.
        Fed got = feed_all(bytes({255, r.verb, r.option}) + "x");
        EXPECT_EQ(got.answers, r.answer) << r.verb << " " << r.option;
        EXPECT_EQ(got.data, "x") << r.verb << " " << r.option;
        // No option state is kept: the same request is answered again.
        Fed twice = feed_all(bytes({255, r.verb, r.option, 255, r.verb, r.option}));
        EXPECT_EQ(twice.answers, r.answer + r.answer) << r.verb << " " << r.option;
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
    ASSERT_EQ(whole.answers, bytes({255, 251, 24, 255, 253, 1, 255, 254, 3}) + ttype_is_vt100 +
                                 bytes({255, 252, 31}));
    for (size_t k = 1; k < stream.size(); ++k) {
        TelnetState state;
        Fed got;
        feed(state, stream.substr(0, k), got);
        feed(state, stream.substr(k), got);
        EXPECT_EQ(got.data, whole.data) << "split at " << k;
        EXPECT_EQ(got.answers, whole.answers) << "split at " << k;
    }
}

}  // namespace
