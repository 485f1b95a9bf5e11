// Kermit packet layer: wire bytes, Send-Init parameters, the byte reader and
// the prefix encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/receive_queue.h"
#include "platform/console.h"
#include "tests/unit/kermit_peer.h"
#include "tests/unit/support.h"
#include "transfer/byte_reader.h"
#include "transfer/kermit_packet.h"

namespace {

// Values come in as int, so a braced list can hold bytes above 0x7F without a narrowing error, and
// zero bytes are kept because the string is filled one character at a time.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Strings are compared in this form so that a failure shows control and high bytes legibly, and a
// zero byte inside the data still counts.
std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    // Going through unsigned char stops a byte such as 0xFF from being sign-extended, so each one
    // prints as two digits plus a space and fits b with its NUL.
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// The pointer borrows the string's storage. With a temporary, as in u("abc"), it is valid only
// until the end of the full expression that contains the call.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A file holding the given bytes, read back from the start.
std::FILE* file_with(const std::string& content) {
    std::FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    // The stream must be repositioned between writing and reading, and the encoder has to start at
    // the first byte. The caller closes the file, which also deletes it.
    std::rewind(f);
    return f;
}

// The parameters, the reader's held bytes, the receive queue and the byte source are state shared
// between tests, so the fixture resets them around each one.
class KermitPacket : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        queue_init();
        queue_flush();
        kermit_reader_clear();
        kermit_defaults();
        peer::reset();
        // The reader takes its bytes through this hook. With poll_queue in place a test can count
        // the polls that found nothing, in peer::empty_polls.
        byte_reader_source = peer::poll_queue;
    }
    void TearDown() override {
        // The hook is global and outlives the fixture, so the ordinary queue source is put back
        // for whatever runs next.
        byte_reader_source = queue_get;
        queue_flush();
        kermit_reader_clear();
    }
    void put(const std::string& s) { peer::deliver(s); }
};

TEST_F(KermitPacket, PacketsAreBuiltByteForByte) {
    struct Case {
        const char* what;
        char type;
        int seq;
        std::string data;
        std::string expected;
    };
    unsigned char init[kermit_init_size];
    int n = kermit_build_init(init);
    std::string own_init(reinterpret_cast<char*>(init), n);
    unsigned char hi[kermit_data_size];
    int hi_length = kermit_encode_text("Hi\r\n", hi);
    // Expected bytes are mark, LEN, SEQ, type, data, check, terminator. LEN is data length + 3 +
    // 32, so six bytes give 41 = 0x29, and sequence 5 is sent as 0x25. For the NAK the sum 0x23 +
    // 0x20 + 0x4E is 145; adding its top two bits (2) gives 147, the low six bits are 19, and 19 +
    // 32 is 0x33.
    const Case cases[] = {
        {"own Send-Init", 'S', 0, own_init,
         bytes({0x01, 0x29, 0x20, 0x53, 0x70, 0x3E, 0x20, 0x40, 0x2D, 0x23, 0x5D, 0x0D})},
        {"ACK of a Send-Init", 'Y', 0, own_init,
         bytes({0x01, 0x29, 0x20, 0x59, 0x70, 0x3E, 0x20, 0x40, 0x2D, 0x23, 0x20, 0x0D})},
        {"NAK", 'N', 0, "", bytes({0x01, 0x23, 0x20, 0x4E, 0x33, 0x0D})},
        {"data Hi CR LF", 'D', 5, std::string(reinterpret_cast<char*>(hi), hi_length),
         bytes({0x01, 0x29, 0x25, 0x44, 0x48, 0x69, 0x23, 0x4D, 0x23, 0x4A, 0x40, 0x0D})},
    };
    for (const Case& c : cases) {
        peer::wire.clear();
        kermit_send_packet(c.type, c.seq, static_cast<int>(c.data.size()), u(c.data));
        EXPECT_EQ(hex(peer::wire), hex(c.expected)) << c.what;
    }
}

TEST_F(KermitPacket, EncodingPrefixesControlsAndKeepsBitSeven) {
    // Only 0x41 goes through as it is. The other six become pairs, 13 bytes in all: controls are
    // XORed with 0x40, so 0x01 becomes #A and 0x81 becomes # 0xC1, while the prefix 0x23 is
    // doubled unchanged. 0xFF counts as a control because its low seven bits are 0x7F.
    const std::string source = bytes({0x41, 0x01, 0x23, 0xFF, 0x0D, 0x0A, 0x81});
    const std::string expected =
        bytes({0x41, 0x23, 0x41, 0x23, 0x23, 0x23, 0xBF, 0x23, 0x4D, 0x23, 0x4A, 0x23, 0xC1});
    unsigned char out[kermit_data_size];

    int n = kermit_encode_text(source.c_str(), out);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(out), n)), hex(expected));

    // The file encoder must give the same field as the text encoder for the same bytes.
    std::FILE* f = file_with(source);
    n = kermit_encode_file(f, out);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(out), n)), hex(expected));
    EXPECT_EQ(kermit_encode_file(f, out), 0) << "end of file gives an empty field";
    std::fclose(f);
}

TEST_F(KermitPacket, DataFieldStopsAtPeerMaxlLessEight) {
    struct Case {
        const char* what;
        std::string init;
        std::string source;
        int first_field;
    };
    // The first character less 32 is MAXL: 'p' is 112, so 80, and the field bound is 72. The bound
    // is tested before a source byte is taken, not after its pair is written, so 71 plain bytes
    // followed by a control end at 73. Buffers must allow for that extra byte.
    const Case cases[] = {
        {"100 controls, MAXL 80: 36 pairs", "p", std::string(100, '\x01'), 72},
        {"a pair crossing the bound ends one beyond", "p", std::string(71, 'a') + std::string(10, '\x02'), 73},
        {"plain bytes, MAXL 80", "p", std::string(200, 'z'), 72},
        {"MAXL 94", "~", std::string(200, 'z'), 86},
        {"MAXL above 94 is taken as 94", "\x7F", std::string(200, '\x1B'), 86},
        {"empty file", "p", "", 0},
    };
    for (const Case& c : cases) {
        kermit_defaults();
        kermit_parse_init(u(c.init), static_cast<int>(c.init.size()));
        std::FILE* f = file_with(c.source);
        unsigned char out[kermit_data_size];
        int n = kermit_encode_file(f, out);
        EXPECT_EQ(n, c.first_field) << c.what;
        // Whatever the field sizes, the fields put together give the file back.
        std::string decoded;
        // The guard ends the loop if the encoder never reports the end of the file, so such a
        // failure shows up as a mismatch instead of a hang.
        for (int guard = 0; n > 0 && guard < 1000; ++guard) {
            decoded += peer::decode(std::string(reinterpret_cast<char*>(out), n));
            n = kermit_encode_file(f, out);
        }
        EXPECT_EQ(hex(decoded), hex(c.source)) << c.what;
        std::fclose(f);
    }
}

TEST_F(KermitPacket, EveryByteValueSurvivesEncodeAndDecode) {
    std::string source;
    // Three rounds make 768 source bytes, enough to spread over many fields, so the values also
    // meet field boundaries at different places.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) source += static_cast<char>(b);
    std::FILE* in = file_with(source);
    std::FILE* out = std::tmpfile();
    unsigned char field[kermit_data_size];
    int n;
    for (int guard = 0; (n = kermit_encode_file(in, field)) > 0 && guard < 1000; ++guard) {
        // The default MAXL of 80 bounds a field at 72, and a pair begun at 71 may add one more.
        ASSERT_LE(n, 73);
        ASSERT_EQ(kermit_decode_file(out, field, n), 1);
    }
    std::rewind(out);
    std::string back;
    for (int c; (c = std::fgetc(out)) != EOF;) back += static_cast<char>(c);
    EXPECT_EQ(hex(back), hex(source));
    std::fclose(in);
    std::fclose(out);
}

TEST_F(KermitPacket, DecodingTable) {
    struct Case {
        const char* what;
        std::string data;
        std::string expected;
    };
    // After a prefix, the next byte is XORed with 0x40 unless its low seven bits are the prefix
    // itself: 0xC1 becomes 0x81, but 0xA3 is 0x23 with bit 7 set and stays 0xA3.
    const Case cases[] = {
        {"CR LF", "#M#J", "\r\n"},
        {"prefix itself", "##", "#"},
        {"control with bit 7", "#\xC1", "\x81"},
        {"prefix with bit 7 stays", "#\xA3", "\xA3"},
        {"prefix as last byte pairs with the NUL behind", "ab#", "ab@"},
        {"plain", "x.dat", "x.dat"},
    };
    for (const Case& c : cases) {
        // The zero fill matters for "ab#": the decoder takes the byte after the field as the
        // prefix's partner, and 0 XOR 0x40 is '@'.
        unsigned char data[kermit_data_size] = {};
        std::memcpy(data, c.data.data(), c.data.size());
        std::FILE* f = std::tmpfile();
        ASSERT_EQ(kermit_decode_file(f, data, static_cast<int>(c.data.size())), 1);
        std::rewind(f);
        std::string back;
        for (int ch; (ch = std::fgetc(f)) != EOF;) back += static_cast<char>(ch);
        std::fclose(f);
        EXPECT_EQ(hex(back), hex(c.expected)) << c.what;

        char text[64];
        kermit_decode_text(text, sizeof text, data, static_cast<int>(c.data.size()));
        EXPECT_EQ(hex(text), hex(c.expected)) << c.what;
    }
}

TEST_F(KermitPacket, DecodedTextIsCutToItsBuffer) {
    std::string long_name(90, 'n');
    char text[64];
    // The X fill makes a missing terminator visible. Of the 64 bytes, 63 hold text and the last
    // holds the NUL.
    std::memset(text, 'X', sizeof text);
    kermit_decode_text(text, sizeof text, u(long_name), static_cast<int>(long_name.size()));
    EXPECT_EQ(std::string(text), std::string(63, 'n'));
}

TEST_F(KermitPacket, DecodingAFileThatRefusesWritesReportsIt) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Writes to /dev/full fail for lack of space. Without buffering the error appears during the
    // decode call; with it, three bytes would sit in the buffer until fclose and the call would
    // seem to succeed.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(kermit_decode_file(full, u("abc"), 3), 0);
    std::fclose(full);
}

TEST_F(KermitPacket, PeerSendInitIsTakenFieldByField) {
    struct Case {
        const char* what;
        std::string data;
        int maxl, npad, padc, eol, qctl;
    };
    // Numeric fields are the character less 32, the pad character is XORed with 0x40, and the
    // prefix is taken literally. In "Z>#J-&", Z gives 90 - 32 = 58, # gives 3, J gives 0x0A and -
    // gives 13. A character below 32 wraps as an unsigned byte, so 0x10 yields 240 and is cut to
    // 94.
    const Case cases[] = {
        {"no data: defaults", "", 80, 0, 0, 13, '#'},
        {"one character sets only MAXL", "Z", 58, 0, 0, 13, '#'},
        {"all six, other prefix", "Z>#J-&", 58, 3, 0x0A, 13, '&'},
        {"terminator LF", "p> @*#", 80, 0, 0, 10, '#'},
        {"fields after the sixth ignored", "p> @-#Y3~", 80, 0, 0, 13, '#'},
        {"MAXL 94 kept", "~", 94, 0, 0, 13, '#'},
        {"MAXL 95 cut to 94", "\x7F", 94, 0, 0, 13, '#'},
        {"MAXL from a control character cut to 94", "\x10", 94, 0, 0, 13, '#'},
        {"blank prefix keeps #", "p> @- ", 80, 0, 0, 13, '#'},
        {"control prefix keeps #", "p> @-\x01", 80, 0, 0, 13, '#'},
        {"prefix with bit 7 keeps #", "p> @-\xA6", 80, 0, 0, 13, '#'},
    };
    for (const Case& c : cases) {
        // Parsing leaves fields the peer didn't send at their current values, so without this
        // reset a short case would inherit those of the case before it.
        kermit_defaults();
        kermit_parse_init(u(c.data), static_cast<int>(c.data.size()));
        EXPECT_EQ(kermit_params.peer_maxl, c.maxl) << c.what;
        EXPECT_EQ(kermit_params.peer_npad, c.npad) << c.what;
        EXPECT_EQ(kermit_params.peer_padc, c.padc) << c.what;
        EXPECT_EQ(kermit_params.peer_eol, c.eol) << c.what;
        EXPECT_EQ(kermit_params.peer_qctl, c.qctl) << c.what;
        // Own values are never changed by the peer.
        unsigned char init[kermit_init_size];
        kermit_build_init(init);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(init), 6), "p> @-#") << c.what;
    }
}

TEST_F(KermitPacket, ManyPadsAndLongestFieldAreBuiltWhole) {
    struct Case {
        const char* what;
        std::string init;
        int npad;
    };
    // '~' is 126 - 32 = 94 pads, and 0x1F less 32 wraps to 255. These are the largest packets the
    // tests build: 255 + 4 + 86 + 2 = 347 bytes on the wire.
    const Case cases[] = {
        {"NPAD 94 with MAXL 94", "~~~@-#", 94},
        {"NPAD from a control character", "~~\x1F@-#", 255},
    };
    for (const Case& c : cases) {
        kermit_defaults();
        kermit_parse_init(u(c.init), static_cast<int>(c.init.size()));
        ASSERT_EQ(kermit_params.peer_npad, c.npad) << c.what;
        std::string source(300, '\x03');
        std::FILE* f = file_with(source);
        unsigned char field[kermit_data_size];
        int n = kermit_encode_file(f, field);
        std::fclose(f);
        ASSERT_EQ(n, 86) << c.what;
        peer::wire.clear();
        kermit_send_packet('D', 7, n, field);
        // Besides the pads and the field there are four bytes in front (mark, LEN, SEQ, type) and
        // two behind (check, terminator).
        ASSERT_EQ(static_cast<int>(peer::wire.size()), c.npad + 4 + n + 2) << c.what;
        EXPECT_EQ(peer::wire.substr(0, c.npad), std::string(c.npad, '\0')) << c.what;
        std::vector<peer::Packet> got = peer::parse(peer::wire.substr(c.npad));
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_TRUE(got[0].check_ok) << c.what;
        EXPECT_EQ(got[0].seq, 7);
        // The 86-byte field is 43 prefixed pairs, so it decodes to 43 source bytes.
        EXPECT_EQ(peer::decode(got[0].data), std::string(43, '\x03')) << c.what;
        EXPECT_EQ(peer::wire.back(), '\r');
    }
}

TEST_F(KermitPacket, ReadingPacketsOutOfTheStream) {
    const std::string y = peer::build('Y', 3, "");
    const std::string d = peer::build('D', 9, "ab#Mc");
    std::string bad_check = d;
    // The check is the byte before the terminator. Flipping one bit there leaves the framing
    // intact, so only the check comparison can reject the packet.
    bad_check[bad_check.size() - 2] ^= 1;
    std::string high_data = peer::build('D', 1, std::string("x\x81y"));
    std::string no_cr = d.substr(0, d.size() - 1);
    std::string longest = peer::build('D', 2, std::string(91, 'q'));
    struct Case {
        const char* what;
        std::string stream;
        int type;
        int seq;
        std::string data;
    };
    // Type 0 means no packet was delivered. The data length is LEN - 32 - 3, so 0x22 gives -1,
    // 0x20 gives -3 and 0xFF gives 220. The long runs of x behind those supply enough bytes to
    // expose a reader that trusted the length.
    const Case cases[] = {
        {"plain ACK", y, 'Y', 3, ""},
        {"noise before the mark is skipped", "hello\r\n" + d, 'D', 9, "ab#Mc"},
        {"0x81 ahead counts as the mark", "\x81" + d.substr(1), 'D', 9, "ab#Mc"},
        {"a new SOH restarts the packet", d.substr(0, 5) + y, 'Y', 3, ""},
        {"SOH in place of the terminator restarts", no_cr + y, 'Y', 3, ""},
        {"0x81 inside a packet is data", high_data, 'D', 1, "x\x81y"},
        {"longest field a LEN can announce", longest, 'D', 2, std::string(91, 'q')},
        {"wrong block check", bad_check, 0, -1, ""},
        {"LEN 0x22 (negative length)", bytes({0x01, 0x22, 0x20, 'Y', 0x40, 0x0D}) + std::string(200, 'x'), 0, -1, ""},
        {"LEN 0x20", bytes({0x01, 0x20, 0x20, 'Y', 0x40, 0x0D}) + std::string(200, 'x'), 0, -1, ""},
        {"LEN 0x7F (92 bytes) is the longest", peer::build('D', 4, std::string(92, 'r')), 'D', 4, std::string(92, 'r')},
        {"LEN 0xFF", bytes({0x01, 0xFF, 0x20, 'D'}) + std::string(300, 'x'), 0, -1, ""},
        {"terminator never comes", no_cr, 0, -1, ""},
    };
    for (const Case& c : cases) {
        queue_flush();
        kermit_reader_clear();
        put(c.stream);
        // The guard sits directly behind the data buffer, and its 0xEE fill must survive every
        // case, including the rejected ones, to show that nothing was written past the end.
        struct {
            unsigned char data[kermit_data_size];
            unsigned char guard[64];
        } area;
        std::memset(&area, 0xEE, sizeof area);
        int length = -1, seq = -1;
        int type = kermit_read_packet(&length, &seq, area.data);
        EXPECT_EQ(type, c.type) << c.what;
        if (c.type != 0) {
            EXPECT_EQ(seq, c.seq) << c.what;
            ASSERT_EQ(length, static_cast<int>(c.data.size())) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data), length), c.data) << c.what;
            // The reader puts a NUL behind the data, so the buffer needs room for one byte more
            // than the longest field.
            EXPECT_EQ(area.data[length], 0) << c.what;
        }
        EXPECT_EQ(std::string(reinterpret_cast<char*>(area.guard), 64), std::string(64, '\xEE')) << c.what;
    }
}

TEST_F(KermitPacket, ByteTimeOutIsElevenEmptyPolls) {
    int length, seq;
    unsigned char data[kermit_data_size];
    EXPECT_EQ(kermit_read_packet(&length, &seq, data), 0);
    EXPECT_EQ(peer::empty_polls, 11);

    // The time-out is per byte: half a packet, then silence.
    peer::empty_polls = 0;
    // Three bytes arrive and then nothing. The count is again exactly 11, because polling starts
    // afresh for each byte instead of running over the whole packet.
    put(peer::build('Y', 0, "").substr(0, 3));
    EXPECT_EQ(kermit_read_packet(&length, &seq, data), 0);
    EXPECT_EQ(peer::empty_polls, 11);
}

TEST_F(KermitPacket, UnreadBytesWaitForTheNextRead) {
    put(peer::build('Y', 1, "") + peer::build('B', 2, "") + "tail");
    int length, seq;
    unsigned char data[kermit_data_size];
    ASSERT_EQ(kermit_read_packet(&length, &seq, data), 'Y');
    // The first read moves everything queued into the reader's own buffer, not just the packet it
    // returns. Code asking whether input is waiting must therefore look at both the queue and
    // kermit_reader_pending.
    EXPECT_EQ(queue_count(), 0);
    EXPECT_GT(kermit_reader_pending(), 0);
    // A new transfer resets the parameters but keeps what was read.
    kermit_defaults();
    peer::empty_polls = 0;
    ASSERT_EQ(kermit_read_packet(&length, &seq, data), 'B');
    EXPECT_EQ(seq, 2);
    // The second packet comes wholly from the held bytes, without an empty poll, and leaves just
    // the four bytes of "tail".
    EXPECT_EQ(peer::empty_polls, 0);
    EXPECT_EQ(kermit_reader_pending(), 4);
}

TEST_F(KermitPacket, MarkWithinThrowsAwayWhatPrecedesTheMarkAndKeepsIt) {
    const std::string y = peer::build('Y', 3, "");
    const std::string b = peer::build('B', 4, "");
    struct Case {
        const char* what;
        std::string held;     // read along with a packet before the wait
        std::string queued;   // queued after that read
        bool found;
        int type;             // the packet read after a mark was found
    };
    const Case cases[] = {
        {"nothing comes", "", "", false, 0},
        {"a terminator and noise without a mark", "", "\r\nxyz", false, 0},
        {"a terminator before the next packet", "", "\r" + y, true, 'Y'},
        {"0x81 counts as the mark", "", "\x81" + y.substr(1), true, 'Y'},
        {"held bytes before a held packet", "\r" + b, "", true, 'B'},
        {"held noise, the packet still queued", "\r\r", b, true, 'B'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue_flush();
        kermit_reader_clear();
        int length = -1, seq = -1;
        unsigned char data[kermit_data_size];
        if (!c.held.empty()) {
            // The held bytes are delivered behind a NAK, since reading that packet is what carries
            // them from the queue into the reader's buffer.
            put(peer::build('N', 1, "") + c.held);
            ASSERT_EQ(kermit_read_packet(&length, &seq, data), 'N');
        }
        put(c.queued);
        peer::empty_polls = 0;
        EXPECT_EQ(kermit_mark_within(2000), c.found);
        if (c.found) {
            EXPECT_EQ(kermit_read_packet(&length, &seq, data), c.type);
            // The mark stays available after the wait, so the following read gets a whole packet
            // without waiting for anything.
            EXPECT_EQ(peer::empty_polls, 0);
        }
        // Nothing but the packet was left behind, and nothing is lost of it.
        EXPECT_EQ(kermit_reader_pending() + queue_count(), 0);
    }
}

// Claims one byte fewer than asked, whatever the length, which the sender must treat as a failed
// write.
int short_write(const unsigned char*, int n) { return n - 1; }

TEST_F(KermitPacket, ShortLinkWriteIsReported) {
    // Working on a copy replaces just the write operation and leaves the shared peer::link
    // untouched.
    LinkOps failing = peer::link;
    failing.write = short_write;
    current_link = &failing;
    kermit_send_packet('N', 0, 0, nullptr);
    EXPECT_EQ(memconsole::row_text(24).substr(0, 12), "write failed");
    // current_link points at a local, so it must be restored before the test returns. The check
    // above is an EXPECT for that reason: a failing ASSERT would return early and leave the
    // pointer dangling.
    current_link = &peer::link;
}

}  // namespace
