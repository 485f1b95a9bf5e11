// Kermit beyond basic: what the two Send-Inits agree on, the extended packet
// forms and encodings, and the window machines against a scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <unistd.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/receive_queue.h"
#include "platform/console.h"
#include "tests/unit/kermit_peer.h"
#include "tests/unit/support.h"
#include "transfer/byte_reader.h"
#include "transfer/kermit.h"
#include "transfer/kermit_packet.h"
#include "transfer/progress.h"
#include "transfer/transfer_options.h"

namespace fs = std::filesystem;

namespace {

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string all_bytes_and_runs() {
    std::string s;
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    s += std::string(500, '\0') + std::string(300, '~') + std::string(200, '#') + std::string(97, '&') +
         std::string(95, '\xFF') + "x" + std::string(2, '\x81') + std::string(3, 'A');
    return s;
}

std::FILE* file_with(const std::string& content) {
    std::FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
    return s;
}

// Bytes for the reader without the queue (which holds only 8 KiB).
std::string feed;
int feed_source(unsigned char* destination, int max) {
    const int n = std::min<int>(max, static_cast<int>(feed.size()));
    std::memcpy(destination, feed.data(), static_cast<size_t>(n));
    feed.erase(0, static_cast<size_t>(n));
    return n;
}

// A peer's Send-Init data: the six basic fields, then what follows.
std::string init_with(const std::string& extended) { return peer::init_data() + extended; }

class KermitNegotiation : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        queue_init();
        queue_flush();
        kermit_reader_clear();
        kermit_defaults();
        kermit_offer_extensions();
        peer::reset();
        byte_reader_source = peer::poll_queue;
    }
    void TearDown() override {
        byte_reader_source = queue_get;
        queue_flush();
        kermit_reader_clear();
        kermit_defaults();
    }
};

TEST_F(KermitNegotiation, OwnSendInitAnnouncesTheExtendedFields) {
    unsigned char init[kermit_init_long_size];
    const int n = kermit_build_init(init);
    // QBIN Y, CHKT 3, REPT ~, CAPAS long+windows+attributes, WINDO 31,
    // MAXLX1/MAXLX2 for 500.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(init), n),
              std::string("p> @-#") + "Y3~" + static_cast<char>(32 + 14) + static_cast<char>(32 + 31) +
                  static_cast<char>(32 + 500 / 95) + static_cast<char>(32 + 500 % 95));
    // An answer to a basic Send-Init stays basic.
    EXPECT_EQ(kermit_build_answer(init, 6), kermit_init_size);
    kermit_defaults();
    EXPECT_EQ(kermit_build_init(init), kermit_init_size);
}

TEST_F(KermitNegotiation, AgreementTable) {
    const std::string caps_all(1, static_cast<char>(32 + 14));
    auto lx = [](int n) { return std::string{static_cast<char>(32 + n / 95), static_cast<char>(32 + n % 95)}; };
    struct Case {
        const char* what;
        std::string peer;   // the peer's whole Send-Init data
        bool answering;
        bool own_extended;
        int check;
        unsigned char qbin, rept;
        int long_send, window;
        bool attributes, peer_extended;
    };
    const Case cases[] = {
        {"basic peer", peer::init_data(), false, true, 1, 0, 0, 0, 1, false, false},
        {"basic peer, answering", peer::init_data(), true, true, 1, 0, 0, 0, 1, false, false},
        {"everything", init_with("Y3~" + caps_all + "?" + lx(9024)), false, true, 3, 0, '~', 9024, 31, true, true},
        {"-kermit basic: nothing used", init_with("Y3~" + caps_all + "?" + lx(9024)), false, false, 1, 0, 0, 0, 1, false, false},
        {"peer asks for & (7-bit line)", init_with("&3~" + caps_all + "%" + lx(2000)), false, true, 3, '&', '~', 2000, 5, true, true},
        {"peer Y with our Y: no eighth-bit prefix", init_with("Y1 "), false, true, 1, 0, 0, 0, 1, false, true},
        {"peer's check 2 differs from our 3", init_with("Y2~"), false, true, 1, 0, '~', 0, 1, false, true},
        {"answering takes the check asked for", init_with("Y2~"), true, true, 2, 0, '~', 0, 1, false, true},
        {"answering: check 4 is not a type", init_with("Y4~"), true, true, 1, 0, '~', 0, 1, false, true},
        {"other repeat prefix, answering", init_with("Y3*"), true, true, 3, 0, '*', 0, 1, false, true},
        {"other repeat prefix, sending", init_with("Y3*"), false, true, 3, 0, 0, 0, 1, false, true},
        {"repeat prefix equal to the control prefix", init_with("Y3#"), true, true, 3, 0, 0, 0, 1, false, true},
        {"eighth-bit prefix equal to the control prefix", init_with("#3~"), false, true, 3, 0, '~', 0, 1, false, true},
        {"window above 31 is bounded", init_with("Y3~" + caps_all + "~" + lx(3000)), false, true, 3, 0, '~', 3000, 31, true, true},
        {"window 0 keeps one packet", init_with("Y3~" + caps_all + " " + lx(3000)), false, true, 3, 0, '~', 3000, 1, true, true},
        {"MAXLX above 9024 is bounded", init_with("Y3~" + caps_all + "?~~"), false, true, 3, 0, '~', 9024, 31, true, true},
        {"MAXLX with a control is no length", init_with("Y3~" + caps_all + "?\x01\x01"), false, true, 3, 0, '~', 0, 31, true, true},
        {"long packets without MAXLX mean 500", init_with(std::string("Y3~") + static_cast<char>(32 + 2)), false, true, 3, 0, '~', 500, 1, false, true},
        {"MAXLX below a basic packet: basic", init_with("Y3~" + caps_all + "?" + lx(90)), false, true, 3, 0, '~', 0, 31, true, true},
        {"CAPAS continued: WINDO after the last", init_with("Y3~" + std::string{static_cast<char>(32 + 15), static_cast<char>(32 + 1), static_cast<char>(32 + 0)} + "(" + lx(1000)), false, true, 3, 0, '~', 1000, 8, true, true},
        {"windows without the window field", init_with("Y3~" + std::string(1, static_cast<char>(32 + 4))), false, true, 3, 0, '~', 0, 1, false, true},
    };
    for (const Case& c : cases) {
        kermit_defaults();
        if (c.own_extended) kermit_offer_extensions();
        kermit_parse_init(u(c.peer), static_cast<int>(c.peer.size()));
        kermit_agree(u(c.peer), static_cast<int>(c.peer.size()), c.answering);
        EXPECT_EQ(kermit_params.check_type, c.check) << c.what;
        EXPECT_EQ(kermit_params.qbin, c.qbin) << c.what;
        EXPECT_EQ(kermit_params.rept, c.rept) << c.what;
        EXPECT_EQ(kermit_params.long_send, c.long_send) << c.what;
        EXPECT_EQ(kermit_params.window, c.window) << c.what;
        EXPECT_EQ(kermit_params.attributes, c.attributes) << c.what;
        EXPECT_EQ(kermit_params.peer_extended, c.peer_extended) << c.what;
    }
}

TEST_F(KermitNegotiation, BlockChecksOfTypesTwoAndThree) {
    // CRC-16/KERMIT of "123456789" is 0x2189.
    EXPECT_EQ(kermit_crc16(u("123456789"), 9), 0x2189u);
    for (int type : {1, 2, 3}) {
        const std::string init = init_with(std::string("Y") + static_cast<char>('0' + type) + "~");
        kermit_defaults();
        kermit_offer_extensions();
        kermit_agree(u(init), static_cast<int>(init.size()), true);
        ASSERT_EQ(kermit_params.check_type, type);
        peer::wire.clear();
        kermit_send_packet('D', 7, 5, u("hello"));
        const auto seen = peer::parse_checked(peer::wire, type);
        ASSERT_EQ(seen.size(), 1u) << type;
        EXPECT_TRUE(seen[0].check_ok) << type;
        EXPECT_EQ(seen[0].data, "hello") << type;
        // And read back: a right packet reads, one changed byte does not.
        std::string packet = peer::build_checked('D', 9, "abc", type);
        peer::deliver(packet);
        int length = 0, seq = 0;
        EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 'D') << type;
        EXPECT_EQ(seq, 9);
        packet[5] = 'x';
        peer::deliver(packet);
        EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 0) << type;
    }
}

TEST_F(KermitNegotiation, LongPacketsBothWays) {
    const std::string init = init_with(std::string("Y3~") + static_cast<char>(32 + 2) + " " +
                                       static_cast<char>(32 + 9024 / 95) + static_cast<char>(32 + 9024 % 95));
    kermit_agree(u(init), static_cast<int>(init.size()), false);
    ASSERT_EQ(kermit_params.long_send, 9024);
    std::string data(8000, 'a');
    peer::wire.clear();
    kermit_send_packet('D', 3, static_cast<int>(data.size()), u(data));
    auto seen = peer::parse_checked(peer::wire, 3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].check_ok);
    EXPECT_EQ(seen[0].data, data);
    EXPECT_EQ(peer::wire[1], ' ');   // LEN blank: the long form
    // A packet longer than the peer's length is cut to it.
    std::string more(9500, 'b');
    peer::wire.clear();
    kermit_send_packet('D', 4, static_cast<int>(more.size()), u(more));
    seen = peer::parse_checked(peer::wire, 3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LE(seen[0].data.size() + 5 + 3, 9024u);
    // Received: the longest the extended length can announce (94 * 95 + 94
    // bytes after the header) reads; a length character past 94, a header
    // check that is wrong, and a short packet in the long form as well.
    struct Case {
        const char* what;
        std::string bytes;
        int type;
        size_t length;
    };
    std::string bad_header = peer::build_checked('D', 5, std::string(3000, 'c'), 3, true);
    bad_header[6] = static_cast<char>(bad_header[6] ^ 1);
    const Case cases[] = {
        {"longest", peer::build_checked('D', 5, std::string(94 * 95 + 94 - 3, 'e'), 3, true), 'D', 94 * 95 + 94 - 3},
        {"short data in the long form", peer::build_checked('D', 5, "xy", 3, true), 'D', 2},
        {"wrong header check", bad_header, 0, 0},
        {"length character past 94", peer::build_checked('D', 5, std::string(94 * 95 + 95, 'd'), 3, true), 0, 0},
    };
    byte_reader_source = feed_source;
    for (const Case& c : cases) {
        kermit_reader_clear();
        feed = c.bytes;
        int length = -1, seq = -1;
        EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), c.type) << c.what;
        if (c.type != 0) {
            EXPECT_EQ(static_cast<size_t>(length), c.length) << c.what;
        }
    }
}

TEST_F(KermitNegotiation, ShortPacketIsBadAtOnceWithoutWaiting) {
    const std::string init = init_with("Y3~");
    kermit_agree(u(init), static_cast<int>(init.size()), false);
    // A byte lost from the data: the terminator comes where the last check
    // character should be, and the next packet follows only after an answer.
    std::string packet = peer::build_checked('D', 1, "0123456789", 3);
    packet.erase(6, 1);
    peer::deliver(packet);
    int length = 0, seq = 0;
    peer::empty_polls = 0;
    EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 0);
    EXPECT_EQ(peer::empty_polls, 0) << "the reader waited for bytes that were never coming";
    // Two bytes lost: a control among the check characters.
    packet = peer::build_checked('D', 1, "0123456789", 3);
    packet.erase(6, 2);
    peer::deliver(packet + "\r");
    EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 0);
    EXPECT_EQ(peer::empty_polls, 0);
    // Five bytes lost, the terminator among the data: once a wait inside a
    // packet is set, the bytes that never come are not waited for in tenths.
    packet = peer::build_checked('D', 1, "0123456789", 3);
    packet.erase(6, 5);
    kermit_set_inside_wait(1000);
    peer::deliver(packet);
    EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 0);
    EXPECT_EQ(peer::empty_polls, 0) << "the reader waited in tenths inside the packet";
    // A whole packet is read as before.
    peer::deliver(peer::build_checked('D', 2, "0123456789", 3));
    EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 'D');
    EXPECT_EQ(seq, 2);
    kermit_set_inside_wait(0);
    peer::deliver(packet);
    EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 0);
    EXPECT_EQ(peer::empty_polls, 3) << "without it the wait inside a packet is three tenths";
}

TEST_F(KermitNegotiation, PacketWithAByteTooManyIsBad) {
    // A byte slipped into a packet moves its last check character past the
    // length; when the check still holds (one time in 65536 with CRC-16),
    // only that printable byte where the terminator belongs shows it.
    const std::string init = init_with("Y3~");
    kermit_agree(u(init), static_cast<int>(init.size()), false);
    const std::string data(150, 'x');
    struct Case {
        const char* what;
        bool long_form;
        std::string after;   // what follows the check characters
        int type;            // what the reader makes of the packet
    } cases[] = {
        {"terminator", false, "\r", 'D'},
        {"long, terminator", true, "\r", 'D'},
        {"printable byte, then the terminator", false, "\"\r", 0},
        {"long, printable byte", true, "-\r", 0},
        {"next packet's mark", true, "\x01", 'D'},
        {"a pad", false, std::string(1, '\0') + "\r", 'D'},
    };
    for (const Case& c : cases) {
        std::string packet = peer::build_checked('D', 5, c.long_form ? data : "0123456789", 3, c.long_form);
        packet.pop_back();
        peer::deliver(packet + c.after);
        int length = 0, seq = 0;
        EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), c.type) << c.what;
        kermit_reader_clear();
        queue_flush();
        peer::reset();
    }
    // Basic Kermit reads such a packet as before.
    kermit_defaults();
    std::string packet = peer::build('D', 5, "0123456789");
    packet.pop_back();
    peer::deliver(packet + "\"\r");
    int length = 0, seq = 0;
    EXPECT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 'D');
}

TEST_F(KermitNegotiation, ParityOnTheLineIsFoundAndCleared) {
    auto even = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) out += static_cast<char>(__builtin_parity(c) ? c | 0x80 : c);
        return out;
    };
    const std::string init = init_with("&1~");
    peer::deliver(even(peer::build('Y', 0, init)));
    int length = 0, seq = 0;
    ASSERT_EQ(kermit_read_packet(&length, &seq, kermit_received_data), 'Y');
    EXPECT_TRUE(kermit_params.parity);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(kermit_received_data), length), init);
    kermit_agree(kermit_received_data, length, false);
    EXPECT_EQ(kermit_params.qbin, '&');
    // What this side encodes then has no byte with bit 7 and no control.
    const std::string content = all_bytes_and_runs();
    std::FILE* in = file_with(content);
    std::FILE* out = std::tmpfile();
    unsigned char field[kermit_long_data + 8];
    for (int n; (n = kermit_encode_file(in, field)) > 0;) {
        for (int i = 0; i < n; ++i) {
            ASSERT_LT(field[i], 0x80) << "byte " << i;
            ASSERT_GE(field[i], 0x20) << "byte " << i;
            ASSERT_NE(field[i], 0x7F) << "byte " << i;
        }
        // The peer's bytes arrive with parity and are read cleared.
        ASSERT_TRUE(kermit_decode_file(out, field, n));
    }
    EXPECT_EQ(read_all(out), content);
    std::fclose(in);
    std::fclose(out);
}

TEST_F(KermitNegotiation, EncodingsRoundTripAndPrefixOnlyWhatTheLineNeeds) {
    struct Case {
        const char* what;
        std::string peer;
        bool controls_left;   // some controls go bare
        bool runs_shrink;
        int longest_unit;     // the most characters one byte or run takes
    };
    const Case cases[] = {
        {"repeat counts, minimal prefixing", init_with(std::string("Y3~") + static_cast<char>(32 + 2) + " " + "%%"), true, true, 4},
        {"no repeat counts", init_with(std::string("Y3 ") + static_cast<char>(32 + 2) + " " + "%%"), true, false, 2},
        {"eighth-bit prefix and repeat counts", init_with(std::string("&3~") + static_cast<char>(32 + 2) + " " + "%%"), false, true, 5},
    };
    const std::string content = all_bytes_and_runs();
    for (const Case& c : cases) {
        kermit_defaults();
        kermit_offer_extensions();
        kermit_agree(u(c.peer), static_cast<int>(c.peer.size()), false);
        std::FILE* in = file_with(content);
        std::FILE* out = std::tmpfile();
        unsigned char field[kermit_long_data + 8];
        size_t wire = 0;
        bool bare_control = false;
        // What the peer's packet length leaves for the data field.
        const int room = kermit_field_limit() + 4;
        std::vector<int> lengths;
        for (int n; (n = kermit_encode_file(in, field)) > 0;) {
            ASSERT_LE(n, room) << c.what;
            lengths.push_back(n);
            wire += static_cast<size_t>(n);
            for (int i = 0; i < n; ++i) {
                const unsigned char b7 = field[i] & 0x7F;
                // The mark, the terminator and NUL are never bare.
                ASSERT_NE(b7, 0x01) << c.what;
                ASSERT_NE(b7, 0x0D) << c.what;
                ASSERT_NE(field[i], 0x00) << c.what;
                bare_control = bare_control || b7 < 0x20;
            }
            ASSERT_TRUE(kermit_decode_file(out, field, n)) << c.what;
        }
        EXPECT_EQ(read_all(out), content) << c.what;
        // Every field but the last is full: the next byte did not fit.
        for (size_t i = 0; i + 1 < lengths.size(); ++i)
            EXPECT_GT(lengths[i], room - c.longest_unit) << c.what << ", field " << i;
        EXPECT_EQ(bare_control, c.controls_left) << c.what;
        if (c.runs_shrink) {
            EXPECT_LT(wire, content.size()) << c.what;
        }
        std::fclose(in);
        std::fclose(out);
    }
}

// --- the window machines ----------------------------------------------------

// The Send-Init data of a peer with everything: check 3, repeat counts,
// long packets up to 1000, window 8, attributes.
std::string full_init() {
    return init_with(std::string("Y3~") + static_cast<char>(32 + 14) + static_cast<char>(32 + 8) +
                     static_cast<char>(32 + 1000 / 95) + static_cast<char>(32 + 1000 % 95));
}

// Puts in a link to the scripted peer that answers each packet as dorvik
// writes it (one packet a call): what `answer` returns waits in the queue
// until dorvik reads it. Packets are read with check 3 once *agreed is set.
void answer_each_packet(std::function<std::string(const peer::Packet&)> answer, const bool* agreed) {
    static std::function<std::string(const peer::Packet&)> answer_hook;
    static const bool* agreed_hook;
    answer_hook = std::move(answer);
    agreed_hook = agreed;
    static LinkOps link = peer::link;
    link.write = [](const unsigned char* buffer, int n) {
        std::string bytes(reinterpret_cast<const char*>(buffer), n);
        peer::wire += bytes;
        for (const peer::Packet& p : *agreed_hook ? peer::parse_checked(bytes, 3) : peer::parse(bytes)) {
            peer::seen.push_back(p);
            peer::deliver(answer_hook(p));
        }
        return n;
    };
    current_link = &link;
}

// Decodes a data field as dorvik encoded it for a peer with full_init.
std::string decode_field(const std::string& data) {
    std::string out;
    auto at = [&](size_t i) -> unsigned char { return i < data.size() ? data[i] : 0; };
    for (size_t i = 0; i < data.size(); ++i) {
        int count = 1;
        unsigned char b = at(i);
        if (b == '~') {
            count = at(++i) - 32;
            b = at(++i);
        }
        if (b == '#') {
            b = at(++i);
            if ((b & 0x7F) != '#' && (b & 0x7F) != '~') b ^= 64;
        }
        out.append(static_cast<size_t>(count), static_cast<char>(b));
    }
    return out;
}

class KermitWindows : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        queue_init();
        queue_flush();
        kermit_reader_clear();
        kermit_limits_reset();
        kermit_clear_send_names();
        peer::reset();
        byte_reader_source = peer::poll_queue;
        home = fs::current_path();
        dir = fs::temp_directory_path() / ("kermit_windows_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    void TearDown() override {
        byte_reader_source = queue_get;
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        fs::current_path(home);
        fs::remove_all(dir);
    }
    fs::path home;
    fs::path dir;
};

std::string random_bytes(size_t n, unsigned seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>(seed >> 16);
    }
    return s;
}

// A data field as dorvik reads it with "~" agreed as the repeat prefix:
// controls, "#" and "~" prefixed, no repeats.
std::string prefixed_field(const std::string& raw) {
    std::string out;
    for (unsigned char b : raw) {
        const unsigned char b7 = b & 0x7F;
        if (b7 < 0x20 || b7 == 0x7F) {
            out += '#';
            b ^= 64;
        } else if (b7 == '#' || b7 == '~') {
            out += '#';
        }
        out += static_cast<char>(b);
    }
    return out;
}

TEST_F(KermitWindows, SenderFillsTheWindowAndRepeatsOnlyWhatWasNaked) {
    // Under 64 packets (fields stay short after the losses): no sequence
    // number comes round twice.
    const std::string content = random_bytes(6000, 3);
    {
        std::ofstream f("w.bin", std::ios::binary);
        f << content;
    }
    // The receiving peer: answers each packet with an ACK, except that the
    // first sending of D packets 5 and 9 is "lost" (answered by a NAK); it
    // writes data in sequence order as it arrives.
    std::map<int, std::string> data_by_seq;
    std::set<int> naked;
    std::vector<int> order;
    int most_ahead = 0;
    std::set<int> unacked;
    std::string file;
    bool ended = false;
    // The peer parses with check 3 after the Send-Init.
    bool agreed = false;
    int next_expected = 0;
    auto answer = [&](const peer::Packet& p) -> std::string {
        if (p.type == 'S') {
            agreed = true;
            return peer::build('Y', p.seq, full_init());
        }
        if (p.type == 'D') {
            order.push_back(p.seq);
            unacked.insert(p.seq);
            most_ahead = std::max(most_ahead, static_cast<int>(unacked.size()));
            if ((p.seq == 5 || p.seq == 9) && !naked.count(p.seq)) {
                naked.insert(p.seq);
                return peer::build_checked('N', p.seq, "", 3);
            }
            data_by_seq[p.seq] = decode_field(p.data);
            unacked.erase(p.seq);
            while (data_by_seq.count(next_expected)) {
                file += data_by_seq[next_expected];
                data_by_seq.erase(next_expected);
                next_expected = (next_expected + 1) % 64;
            }
            return peer::build_checked('Y', p.seq, "", 3);
        }
        if (p.type == 'F' || p.type == 'A') next_expected = (p.seq + 1) % 64;
        if (p.type == 'Z' || p.type == 'B') ended = p.type == 'B';
        return peer::build_checked('Y', p.seq, "", 3);
    };
    answer_each_packet(answer, &agreed);
    const char* names[] = {"w.bin"};
    kermit_set_send_names(names, 1);
    ASSERT_EQ(kermit_send(), 1) << kermit_reason;
    EXPECT_TRUE(ended);
    EXPECT_EQ(file, content);
    // More than one packet was out at a time, never more than the window.
    EXPECT_GT(most_ahead, 1);
    EXPECT_LE(most_ahead, 8);
    // Each NAKed packet went again once; no other went twice.
    std::map<int, int> sends;
    for (int seq : order) ++sends[seq];
    EXPECT_EQ(sends[5], 2);
    EXPECT_EQ(sends[9], 2);
    int repeated = 0;
    for (auto& [seq, count] : sends) repeated += count > 1 && seq != 5 && seq != 9;
    EXPECT_EQ(repeated, 0);
}

TEST_F(KermitWindows, SenderResendsALostResendOnTheNakOfALaterPacket) {
    // Fields stay short after the losses: under 64 packets in all, so no
    // sequence number comes round twice.
    const std::string content = random_bytes(6000, 7);
    {
        std::ofstream f("w.bin", std::ios::binary);
        f << content;
    }
    // A receiving peer that keeps the ACKs of packets behind a gap until the
    // gap is filled and NAKs each gap once, when a later packet shows it.
    // The first two sendings of D 5 and the first of D 9 are lost.
    std::map<int, std::string> held;
    std::set<int> naked;
    std::map<int, int> arrivals;
    std::vector<int> order;
    std::string file;
    bool agreed = false;
    bool ended = false;
    int next_expected = 0;
    auto answer = [&](const peer::Packet& p) -> std::string {
        if (p.type == 'S') {
            agreed = true;
            return peer::build('Y', p.seq, full_init());
        }
        if (p.type != 'D') {
            if (p.type == 'F' || p.type == 'A') next_expected = (p.seq + 1) % 64;
            if (p.type == 'B') ended = true;
            return peer::build_checked('Y', p.seq, "", 3);
        }
        order.push_back(p.seq);
        const int arrival = ++arrivals[p.seq];
        if ((p.seq == 5 && arrival <= 2) || (p.seq == 9 && arrival == 1)) return "";
        std::string out;
        if (p.seq != next_expected) {
            if (!held.count(p.seq)) held[p.seq] = decode_field(p.data);
            for (int s = next_expected; s != p.seq; s = (s + 1) % 64)
                if (!held.count(s) && naked.insert(s).second) out += peer::build_checked('N', s, "", 3);
            return out;
        }
        held[p.seq] = decode_field(p.data);
        while (held.count(next_expected)) {
            file += held[next_expected];
            held.erase(next_expected);
            out += peer::build_checked('Y', next_expected, "", 3);
            next_expected = (next_expected + 1) % 64;
        }
        return out;
    };
    answer_each_packet(answer, &agreed);
    const char* names[] = {"w.bin"};
    kermit_set_send_names(names, 1);
    ASSERT_EQ(kermit_send(), 1) << kermit_reason;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(file == content) << "the file differs";
    // The NAK of 9 shows the resend of 5 lost: 5 goes a third time with the
    // resend of 9, and 9 need not go again after a silence.
    EXPECT_EQ(arrivals[5], 3);
    EXPECT_EQ(arrivals[9], 2);
    for (auto& [seq, count] : arrivals) {
        if (seq != 5 && seq != 9) {
            EXPECT_EQ(count, 1) << "D " << seq;
        }
    }
}

// With a window a receiver NAKs what it has not had yet: a NAK for the packet
// after the end-of-file is no ACK of it, and the file is ended only by the
// ACK of its Z.
TEST_F(KermitWindows, ANakOfThePacketAfterTheEndOfFileEndsNothing) {
    const std::string content = random_bytes(3000, 5);
    {
        std::ofstream f("w.bin", std::ios::binary);
        f << content;
    }
    bool agreed = false;
    std::string types;
    std::string file;
    int z_arrivals = 0;
    auto answer = [&](const peer::Packet& p) -> std::string {
        types += p.type;
        if (p.type == 'S') {
            agreed = true;
            return peer::build('Y', p.seq, full_init());
        }
        if (p.type == 'D') file += decode_field(p.data);
        if (p.type == 'Z' && ++z_arrivals == 1) return peer::build_checked('N', (p.seq + 1) % 64, "", 3);
        return peer::build_checked('Y', p.seq, "", 3);
    };
    answer_each_packet(answer, &agreed);
    const char* names[] = {"w.bin"};
    kermit_set_send_names(names, 1);
    ASSERT_EQ(kermit_send(), 1) << kermit_reason;
    EXPECT_TRUE(file == content) << "the file differs";
    EXPECT_EQ(z_arrivals, 2) << types;
    EXPECT_NE(types.find("ZZB"), std::string::npos) << types;
}

// A receiving peer for the window sender: decides for each arrival of a D
// packet whether it is taken, lost on the line, or came damaged (NAKed at
// once); NAKs each gap once when a later packet shows it; with hold_acks
// keeps the ACKs of packets behind a gap until the gap is filled, as C-Kermit
// does. Files stay under 64 packets, so a sequence number means one packet.
struct LossyReceiver {
    enum Fate { take, lose, damage };
    std::function<Fate(int seq, int arrival)> fate = [](int, int) { return take; };
    bool hold_acks = false;
    std::string init = full_init();
    bool agreed = false;
    bool ended = false;
    int next_expected = 0;
    std::map<int, std::string> held;
    std::set<int> naked;
    std::map<int, int> arrivals;
    struct Sending {
        int seq;
        std::string data;
        int empty_polls;
    };
    std::vector<Sending> sendings;   // every D packet as it went
    std::string file;

    std::string answer(const peer::Packet& p) {
        if (p.type == 'S') {
            agreed = true;
            return peer::build('Y', p.seq, init);
        }
        if (p.type != 'D') {
            if (p.type == 'F' || p.type == 'A') next_expected = (p.seq + 1) % 64;
            if (p.type == 'B') ended = true;
            return peer::build_checked('Y', p.seq, "", 3);
        }
        sendings.push_back({p.seq, p.data, peer::empty_polls});
        const Fate f = fate(p.seq, ++arrivals[p.seq]);
        if (f == lose) return "";
        if (f == damage) return peer::build_checked('N', p.seq, "", 3);
        std::string out;
        if (!held.count(p.seq) && seq_distance_of(next_expected, p.seq) < 32) held[p.seq] = decode_field(p.data);
        for (int s = next_expected; s != p.seq && seq_distance_of(next_expected, p.seq) < 32; s = (s + 1) % 64)
            if (!held.count(s) && naked.insert(s).second) out += peer::build_checked('N', s, "", 3);
        if (!hold_acks) out += peer::build_checked('Y', p.seq, "", 3);
        while (held.count(next_expected)) {
            file += held[next_expected];
            held.erase(next_expected);
            if (hold_acks) out += peer::build_checked('Y', next_expected, "", 3);
            next_expected = (next_expected + 1) % 64;
        }
        return out;
    }
    static int seq_distance_of(int from, int to) { return (to - from + 64) % 64; }

    // Sends `content` as w.bin to this peer; true when dorvik reports success.
    bool run(const std::string& content) {
        {
            std::ofstream f("w.bin", std::ios::binary);
            f << content;
        }
        answer_each_packet([this](const peer::Packet& p) { return answer(p); }, &agreed);
        const char* names[] = {"w.bin"};
        kermit_set_send_names(names, 1);
        return kermit_send() == 1;
    }
    std::vector<Sending> of(int seq) const {
        std::vector<Sending> out;
        for (const Sending& s : sendings)
            if (s.seq == seq) out.push_back(s);
        return out;
    }
    // Where the first sending of seq is in `sendings`.
    size_t first_at(int seq) const {
        for (size_t i = 0; i < sendings.size(); ++i)
            if (sendings[i].seq == seq) return i;
        return sendings.size();
    }
};

// A packet NAKed goes again as it was (the receiver may hold it already: the
// NAK or a time-out crossed it on the line); only the packets made after it
// are shorter. Both with a window and one packet at a time.
TEST_F(KermitWindows, PacketSentAgainIsTheSamePacketAndOnlyLaterOnesAreShorter) {
    struct Case {
        const char* name;
        int window;
    } cases[] = {{"window of 8", 8}, {"one packet at a time", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reader_clear();
        queue_flush();
        peer::reset();
        LossyReceiver r;
        r.init = init_with(std::string("Y3~") + static_cast<char>(32 + 14) + static_cast<char>(32 + c.window) +
                           static_cast<char>(32 + 1000 / 95) + static_cast<char>(32 + 1000 % 95));
        // The first sending of D 5 comes damaged.
        r.fate = [](int seq, int arrival) { return seq == 5 && arrival == 1 ? LossyReceiver::damage : LossyReceiver::take; };
        const std::string content = random_bytes(6000, 11);
        ASSERT_TRUE(r.run(content)) << kermit_reason;
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.file == content) << "the file differs";
        const auto fives = r.of(5);
        ASSERT_EQ(fives.size(), 2u);
        EXPECT_TRUE(fives[1].data == fives[0].data) << "the resend of D 5 differs from its first sending";
        // The first packet made after the NAK is shorter than D 5.
        ASSERT_LT(r.first_at(6), r.sendings.size());
        EXPECT_LT(r.sendings[r.first_at(6)].data.size() * 4, fives[0].data.size() * 3);
    }
}

// Packets of one window lost together are one sign of the line: the packets
// made after them are shortened once, not once for each.
TEST_F(KermitWindows, LossesOfOneWindowShortenTheNextPacketsOnce) {
    LossyReceiver r;
    // Once the packets have grown long (three doublings from 256 after runs
    // of clean ACKs), three in a row are lost; the one after them shows them.
    int first_lost = -1;
    r.fate = [&](int seq, int arrival) {
        if (first_lost < 0 && r.sendings.back().data.size() > 700) first_lost = seq;
        const int d = first_lost < 0 ? -1 : LossyReceiver::seq_distance_of(first_lost, seq);
        return arrival == 1 && d >= 0 && d < 3 ? LossyReceiver::lose : LossyReceiver::take;
    };
    const std::string content = random_bytes(16000, 13);
    ASSERT_TRUE(r.run(content)) << kermit_reason;
    EXPECT_TRUE(r.file == content) << "the file differs";
    ASSERT_GE(first_lost, 0) << "the packets never grew";
    size_t longest = 0;
    for (int k = 0; k < 3; ++k) {
        const auto sent = r.of((first_lost + k) % 64);
        ASSERT_EQ(sent.size(), 2u) << "D " << (first_lost + k) % 64;
        EXPECT_TRUE(sent[1].data == sent[0].data) << "D " << (first_lost + k) % 64;
        longest = std::max(longest, sent[0].data.size());
    }
    // The packets made next (between and after the resends): about half as
    // long, not a quarter or an eighth.
    for (int k = 4; k < 7; ++k) {
        const int after = (first_lost + k) % 64;
        ASSERT_LT(r.first_at(after), r.sendings.size());
        const size_t next = r.sendings[r.first_at(after)].data.size();
        EXPECT_GT(next * 3, longest) << "D " << after << ": " << next << " after " << longest;
        EXPECT_LT(next * 3, longest * 2) << "D " << after << ": " << next << " after " << longest;
    }
}

// A receiver that holds its ACKs behind a gap is silent while a resend is
// lost: the sender tries again after a short silence, twice as long each
// time, before it falls back to the whole wait.
TEST_F(KermitWindows, LostResendsAreSentAgainWithoutTheWholeWait) {
    LossyReceiver r;
    r.hold_acks = true;
    // D 5 is lost three times: its first sending, the resend on the NAK,
    // the first resend after a silence.
    r.fate = [](int seq, int arrival) { return seq == 5 && arrival <= 3 ? LossyReceiver::lose : LossyReceiver::take; };
    const std::string content = random_bytes(6000, 17);
    ASSERT_TRUE(r.run(content)) << kermit_reason;
    EXPECT_TRUE(r.file == content) << "the file differs";
    const auto fives = r.of(5);
    ASSERT_EQ(fives.size(), 4u);
    // No empty poll (a tenth of the whole wait) between the third and the
    // fourth sending.
    EXPECT_EQ(fives[3].empty_polls, fives[2].empty_polls);
}

// A receiver ends once it has acknowledged the break: when that ACK is lost
// no repeat of the break is answered, although every file arrived.
TEST_F(KermitWindows, BreakWhoseAckIsLostEndsTheTransferAsDone) {
    struct Case {
        const char* what;
        bool basic;            // -kermit basic
        int lost_breaks;       // the first sendings of B that get no answer (-1: all)
        bool nak_breaks;       // B is answered by a NAK of its number instead
        int ok;
        int breaks;            // B packets sent
        const char* reason;    // the E packet dorvik sends, "" for none
    };
    const Case cases[] = {
        {"the ACK of the break is lost: the receiver has ended", false, -1, false, 1, 5, ""},
        {"the break is lost once: its repeat is acknowledged", false, 1, false, 1, 2, ""},
        {"a receiver that NAKs the break is still there", false, 0, true, 0, 101, "too many retires"},
        {"-kermit basic: every attempt of the break is used up", true, -1, false, 0, 101, "too many retires"},
    };
    const std::string content = random_bytes(3000, 5);
    {
        std::ofstream f("b.bin", std::ios::binary);
        f << content;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        transfer_options.kermit_basic = c.basic;
        // The peer takes check 3 once a Send-Init with more than the six
        // basic fields has come.
        static bool agreed;
        agreed = false;
        int breaks_seen = 0;
        std::string file;
        auto hook = [&](const peer::Packet& p) -> std::string {
            const int check = agreed ? 3 : 1;
            switch (p.type) {
            case 'S':
                agreed = p.data.size() > 6;
                return peer::build('Y', p.seq, agreed ? full_init() : peer::init_data());
            case 'D':
                file += agreed ? decode_field(p.data) : peer::decode(p.data);
                break;
            case 'B':
                ++breaks_seen;
                if (c.nak_breaks) return peer::build_checked('N', p.seq, "", check);
                if (c.lost_breaks < 0 || breaks_seen <= c.lost_breaks) return "";
                break;
            case 'E':
                return "";
            default:
                break;
            }
            return peer::build_checked('Y', p.seq, "", check);
        };
        answer_each_packet(hook, &agreed);
        const char* names[] = {"b.bin"};
        kermit_set_send_names(names, 1);
        EXPECT_EQ(kermit_send(), c.ok) << kermit_reason;
        transfer_options.kermit_basic = false;
        EXPECT_TRUE(file == content) << "the file differs";
        EXPECT_EQ(peer::count('B'), c.breaks);
        EXPECT_EQ(peer::count('E'), c.reason[0] != '\0' ? 1 : 0);
        if (c.reason[0] != '\0' && !peer::seen.empty()) {
            EXPECT_EQ(peer::seen.back().data, c.reason);
        }
        const auto beeps = memconsole::beep_log();
        ASSERT_FALSE(beeps.empty());
        EXPECT_EQ(beeps.back().first, c.ok ? 880 : 440);
        // After the last file's end the line is reset: a failure of the
        // break shows as one of the Send-Init.
        if (c.ok) {
            EXPECT_NE(std::string(progress_line()).find("Complete"), std::string::npos) << progress_line();
        } else {
            EXPECT_EQ(std::string(progress_line()),
                      "Initialize <*****       > Packets <       0> Failed by too many retires");
        }
    }
}

TEST_F(KermitWindows, ReceiverKeepsPacketsAheadAndWritesThemInOrder) {
    const std::string content = random_bytes(3000, 5);
    // The peer sends F, A, then D packets 3 to 8: 4 before 3, 6 only when
    // it is NAKed, 8 after the ACK of 7; Z once 6 is acknowledged, then B.
    std::vector<std::string> chunks;
    for (size_t at = 0; at < content.size(); at += 500) chunks.push_back(content.substr(at, 500));
    auto d = [&](int index) { return peer::build_checked('D', 3 + index, prefixed_field(chunks[index]), 3); };
    std::vector<int> naks;
    std::vector<int> acks;
    bool agreed = false;
    auto hook = [&](const peer::Packet& p) -> std::string {
        if (p.type == 'Y' && p.seq == 0) {
            agreed = true;
            return peer::build_checked('F', 1, "r.bin", 3);
        }
        if (p.type == 'N') {
            naks.push_back(p.seq);
            return p.seq == 6 ? d(3) : "";
        }
        if (p.type != 'Y') return "";
        acks.push_back(p.seq);
        switch (p.seq) {
        case 1: return peer::build_checked('A', 2, "1$3000", 3);
        // The window: 4 before 3, then 5, then 7 with 6 missing.
        case 2: return d(1) + d(0) + d(2) + d(4);
        case 7: return d(5);
        case 6: return peer::build_checked('Z', 9, "", 3);
        case 9: return peer::build_checked('B', 10, "", 3);
        default: return "";
        }
    };
    answer_each_packet(hook, &agreed);
    peer::deliver(peer::build('S', 0, full_init()));
    ASSERT_EQ(kermit_receive(), 1) << kermit_reason;
    std::ifstream f("r.bin", std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), content);
    // Each gap was asked for once, as soon as a packet beyond it came: 3
    // when 4 came first, 6 when 7 came.
    EXPECT_EQ(naks, (std::vector<int>{3, 6}));
    // Every packet acknowledged once.
    std::map<int, int> count;
    for (int seq : acks) ++count[seq];
    for (int seq = 0; seq <= 10; ++seq) EXPECT_EQ(count[seq], seq == 0 ? 0 : 1) << "ACK of " << seq;
}

TEST_F(KermitWindows, ReceiverAsksAgainForAGapWhoseResendWasLostWithoutTheWholeWait) {
    const std::string content = random_bytes(2000, 9);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < content.size(); at += 500) chunks.push_back(prefixed_field(content.substr(at, 500)));
    auto d = [&](int index) { return peer::build_checked('D', 3 + index, chunks[index], 3); };
    // The peer sends D 4 before D 3 and answers the NAK of 3 at once: the
    // time of a resend is known. Then D 6 comes without D 5, and the first
    // answer to the NAK of 5 is lost.
    std::vector<int> naks;
    int polls_at_first_nak_of_5 = -1;
    int polls_between_naks_of_5 = -1;
    bool agreed = false;
    auto hook = [&](const peer::Packet& p) -> std::string {
        if (p.type == 'Y' && p.seq == 0) {
            agreed = true;
            return peer::build_checked('F', 1, "r.bin", 3);
        }
        if (p.type == 'N') {
            naks.push_back(p.seq);
            if (p.seq == 3) return d(0);
            if (p.seq == 5 && polls_at_first_nak_of_5 < 0) {
                polls_at_first_nak_of_5 = peer::empty_polls;
                return "";
            }
            if (p.seq == 5 && polls_between_naks_of_5 < 0) {
                polls_between_naks_of_5 = peer::empty_polls - polls_at_first_nak_of_5;
                return d(2);
            }
            return "";
        }
        if (p.type != 'Y') return "";
        switch (p.seq) {
        case 1: return peer::build_checked('A', 2, "1$2000", 3);
        case 2: return d(1) + d(0);
        case 4: return d(3);
        case 5: return peer::build_checked('Z', 7, "", 3);
        case 7: return peer::build_checked('B', 8, "", 3);
        default: return "";
        }
    };
    answer_each_packet(hook, &agreed);
    peer::deliver(peer::build('S', 0, full_init()));
    ASSERT_EQ(kermit_receive(), 1) << kermit_reason;
    std::ifstream f("r.bin", std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_TRUE(got.str() == content) << "the file differs";
    EXPECT_EQ(naks, (std::vector<int>{3, 5, 5}));
    // The second NAK of 5 went after a silence of two resend times, not
    // after the wait of three empty polls.
    EXPECT_EQ(polls_between_naks_of_5, 0);
}

// The first packets of a file are lost before any resend was timed: the wait
// for them is timed from the packet that followed the header's ACK, so the
// receiver asks for them after a short silence, not after the whole wait.
TEST_F(KermitWindows, ReceiverTimesItsFirstSilenceFromTheHeader) {
    const std::string content = random_bytes(1000, 19);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < content.size(); at += 500) chunks.push_back(content.substr(at, 500));
    auto d = [&](int index) { return peer::build_checked('D', 3 + index, prefixed_field(chunks[index]), 3); };
    // D 3 comes after the ACK of A; D 4, the last, is lost the first time.
    std::vector<int> naks;
    int polls_at_ack_of_3 = -1;
    int polls_at_nak_of_4 = -1;
    bool agreed = false;
    auto hook = [&](const peer::Packet& p) -> std::string {
        if (p.type == 'Y' && p.seq == 0) {
            agreed = true;
            return peer::build_checked('F', 1, "r.bin", 3);
        }
        if (p.type == 'N') {
            naks.push_back(p.seq);
            if (p.seq == 4 && polls_at_nak_of_4 < 0) {
                polls_at_nak_of_4 = peer::empty_polls;
                return d(1);
            }
            return "";
        }
        if (p.type != 'Y') return "";
        switch (p.seq) {
        case 1: return peer::build_checked('A', 2, "1$1000", 3);
        case 2: return d(0);
        case 3: polls_at_ack_of_3 = peer::empty_polls; return "";
        case 4: return peer::build_checked('Z', 5, "", 3);
        case 5: return peer::build_checked('B', 6, "", 3);
        default: return "";
        }
    };
    answer_each_packet(hook, &agreed);
    peer::deliver(peer::build('S', 0, full_init()));
    ASSERT_EQ(kermit_receive(), 1) << kermit_reason;
    std::ifstream f("r.bin", std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_TRUE(got.str() == content) << "the file differs";
    EXPECT_EQ(naks, (std::vector<int>{4}));
    EXPECT_EQ(polls_at_nak_of_4, polls_at_ack_of_3);
}

}  // namespace
