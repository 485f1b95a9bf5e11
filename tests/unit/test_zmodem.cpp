// ZMODEM: the wire format (checks, escapes, headers, subpackets), the file
// information and names, and both machines against scripted peers that
// speak the protocol back, with errors injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "link/receive_queue.h"
#include "platform/console.h"
#include "tests/unit/support.h"
#include "transfer/byte_reader.h"
#include "transfer/zmodem.h"

namespace fs = std::filesystem;

namespace {

// A decoder over a string.
struct StringSource {
    // Taken as raw bytes, so NUL and control values may occur anywhere in it. The decoder holds a
    // pointer to this struct, which must therefore outlive the decoder.
    std::string bytes;
    size_t at = 0;
};
// Ignores the wait it is given and reports a timeout as soon as the string is used up, so a
// truncated wire looks like a silent line without the test having to wait.
int string_next(void* context, int) {
    auto* s = static_cast<StringSource*>(context);
    if (s->at >= s->bytes.size()) return zmodem_timeout;
    return static_cast<unsigned char>(s->bytes[s->at++]);
}
ZmodemDecoder decoder_over(StringSource* s) {
    ZmodemDecoder d;
    d.next = string_next;
    d.context = s;
    return d;
}

// The pointer lives as long as the string does. Passing a temporary, as in bytes_of(a.substr(2048,
// 1024)), works because the temporary lasts until the end of the full expression that makes the
// call.
const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

TEST(ZmodemWire, CheckValues) {
    const std::string digits = "123456789";
    uint16_t c16 = 0;
    // The two checks start differently: CRC-16 from zero, CRC-32 from all ones. The CRC-32 is also
    // complemented at the end, which is why ~c32 is compared below.
    uint32_t c32 = 0xFFFFFFFFu;
    for (unsigned char c : digits) {
        c16 = zmodem_crc16(c16, c);
        c32 = zmodem_crc32(c32, c);
    }
    EXPECT_EQ(c16, 0x31C3);
    EXPECT_EQ(~c32, 0xCBF43926u);
}

// An escaped byte goes out as 0x18 followed by the byte with bit 0x40 flipped: 0x11 becomes 18 51,
// 0x91 becomes 18 d1. CR is a special case. It passes as it is after an ordinary byte but is
// escaped after '@', and the rows with 0xC0 and 0x8D show that the high bit makes no difference.
// With controls set, the tested values from both control ranges are escaped, while 0x7F and 0xFF
// still pass.
TEST(ZmodemWire, Escapes) {
    struct Case {
        bool controls;
        unsigned char last;
        unsigned char byte;
        std::string out;
    } cases[] = {
        {false, 0, 'a', "a"},
        {false, 0, 0x18, "\x18\x58"},
        {false, 0, 0x10, "\x18\x50"},
        {false, 0, 0x11, "\x18\x51"},
        {false, 0, 0x13, "\x18\x53"},
        {false, 0, 0x90, "\x18\xd0"},
        {false, 0, 0x91, "\x18\xd1"},
        {false, 0, 0x93, "\x18\xd3"},
        {false, 0, 0x01, "\x01"},
        {false, 0, 0x0D, "\x0d"},
        {false, '@', 0x0D, "\x18\x4d"},
        {false, 0xC0, 0x8D, "\x18\xcd"},
        {true, 0, 0x01, "\x18\x41"},
        {true, 0, 0x9F, "\x18\xdf"},
        {true, 0, 0x0D, "\x18\x4d"},
        {true, 0, 0x7F, "\x7f"},
        {true, 0, 0xFF, "\xff"},
    };
    for (const Case& c : cases) {
        ZmodemEncoder e;
        e.escape_controls = c.controls;
        // Sets the encoder's memory of the previous byte by hand, so the CR after '@' rule can be
        // tested with a single put.
        e.last = c.last;
        std::string out;
        e.put(out, c.byte);
        EXPECT_EQ(out, c.out) << int(c.byte) << " controls " << c.controls;
    }
}

TEST(ZmodemWire, HeadersRoundTrip) {
    for (int format : {int(zhex), int(zbin), int(zbin32)}) {
        // 0x11131810 is built from bytes that need escaping in a binary header (XON, XOFF, CAN and
        // DLE), so escaping and the check are tested together.
        for (uint32_t position : {0u, 1u, 0x1234u, 0x11131810u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(format);
            ZmodemEncoder e;
            const ZmodemHeader h = zmodem_header(zdata, position);
            const std::string wire = format == zhex ? zmodem_hex_header(h) : zmodem_binary_header(e, h, format == zbin32);
            // Noise before it is skipped.
            StringSource s{"noise\r\n" + wire};
            ZmodemDecoder d = decoder_over(&s);
            ZmodemHeader got;
            ASSERT_EQ(d.header(&got), zdata);
            EXPECT_EQ(zmodem_position(got), position);
            EXPECT_EQ(got.format, format);
            // Every single corrupted byte of the header proper is refused.
            for (size_t at = 3; at < (format == zhex ? 18u : wire.size()); ++at) {
                std::string bad = wire;
                // Flipping 0x04 often turns one hex digit into another, '0' into '4' or 'a' into
                // 'e'. Such a header still parses, and just the CRC can refuse it.
                bad[at] = static_cast<char>(bad[at] ^ 0x04);
                StringSource sb{bad};
                ZmodemDecoder db = decoder_over(&sb);
                ZmodemHeader g;
                EXPECT_LT(db.header(&g), 0) << "corrupted at " << at;
            }
        }
    }
}

TEST(ZmodemWire, SubpacketsCarryEveryByte) {
    const std::string data = all_bytes() + all_bytes();
    for (bool crc32 : {false, true}) {
        for (unsigned char end : {zcrce, zcrcg, zcrcq, zcrcw}) {
            ZmodemEncoder e;
            const std::string wire = zmodem_subpacket(e, bytes_of(data), data.size(), end, crc32);
            StringSource s{wire};
            ZmodemDecoder d = decoder_over(&s);
            unsigned char out[1024];
            int n = 0;
            // Success returns the terminator combined with zmodem_frame_end, so the caller learns
            // from one value both that the check passed and how the subpacket ended. The low byte
            // gives the terminator back.
            EXPECT_EQ(d.subpacket(crc32 ? zbin32 : zbin, out, sizeof out, &n), zmodem_frame_end | end);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), data);
            // A flipped bit anywhere is an error, never other data.
            for (size_t at = 0; at < wire.size(); at += 7) {
                std::string bad = wire;
                bad[at] = static_cast<char>(bad[at] ^ 0x01);
                StringSource sb{bad};
                ZmodemDecoder db = decoder_over(&sb);
                int m = 0;
                const int r = db.subpacket(crc32 ? zbin32 : zbin, out, sizeof out, &m);
                EXPECT_LT(r, 0) << "flipped at " << at;
            }
        }
    }
}

// The buffer holds 16 bytes, so the 17 letters of the first case overflow it by one before the
// terminator arrives. In the flow control case the proof is the kind of result: the four bytes
// after 'a' cause no error, and decoding runs on to the end of the string.
TEST(ZmodemWire, DecoderLimitsAndCancel) {
    unsigned char out[16];
    int n = 0;
    struct Case {
        const char* what;
        std::string wire;
        int result;
    } cases[] = {
        {"longer than the buffer", std::string(17, 'a') + "\x18k", zmodem_error},
        {"five CAN", std::string(5, '\x18'), zmodem_cancelled},
        {"a bad escape", "ab\x18\x01", zmodem_error},
        {"ends too soon", "abc", zmodem_timeout},
        {"flow control is dropped", "a\x11\x13\x91\x93", zmodem_timeout},
    };
    for (const Case& c : cases) {
        StringSource s{c.wire};
        ZmodemDecoder d = decoder_over(&s);
        EXPECT_EQ(d.subpacket(zbin32, out, sizeof out, &n), c.result) << c.what;
    }
    // The header search skips noise, yet a run of five CAN inside that noise must still end it as
    // a cancel.
    StringSource s{"xx" + std::string(5, '\x18')};
    ZmodemDecoder d = decoder_over(&s);
    ZmodemHeader h;
    EXPECT_EQ(d.header(&h), zmodem_cancelled);
}

TEST(ZmodemFiles, InformationAndNames) {
    // The time is written and read in octal, hence the octal constant. The row "12 777 0" below
    // checks the same thing from the reading side with 0777.
    const std::string info = zmodem_file_info("a b.txt", 12345, 01234567, 2, 99999);
    const ZmodemFileInfo got = zmodem_parse_file_info(bytes_of(info), static_cast<int>(info.size()));
    EXPECT_EQ(got.name, "a b.txt");
    EXPECT_EQ(got.size, 12345);
    EXPECT_EQ(got.time, 01234567);

    struct Parse {
        // Rows with a NUL give their length, because the string constructor would otherwise stop
        // at it. The literals are split after \0 so that the digits which follow do not become
        // part of the octal escape: "\012" would be a single newline.
        std::string bytes;
        const char* name;
        // -1 means the size is not known: it was absent or not a number. A number too long for
        // int64_t gives eighteen nines instead of wrapping around.
        int64_t size;
        int64_t time;
    } parses[] = {
        {std::string("x\0", 2), "x", -1, 0},
        {std::string("x\0" "12", 4), "x", 12, 0},
        {std::string("x\0" "12 777 0", 10), "x", 12, 0777},
        {std::string("x\0" "junk", 6), "x", -1, 0},
        {"noterminator", "noterminator", -1, 0},
        {std::string("x\0" "99999999999999999999999", 25), "x", 999999999999999999, 0},
    };
    for (const Parse& p : parses) {
        const ZmodemFileInfo i = zmodem_parse_file_info(bytes_of(p.bytes), static_cast<int>(p.bytes.size()));
        EXPECT_EQ(i.name, p.name);
        EXPECT_EQ(i.size, p.size) << p.name;
        EXPECT_EQ(i.time, p.time) << p.name;
    }

    struct Name {
        // The name as the peer sends it. What is kept is the part after the last slash or
        // backslash, with control bytes turned into '_' and UTF-8 left alone. An empty result
        // means no usable name remains, as with ".." or "a/..".
        const char* peer;
        const char* local;
    } names[] = {
        {"plain.bin", "plain.bin"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/x", "x"},
        {"dir\\file.txt", "file.txt"},
        {"..", ""},
        {".", ""},
        {"a/..", ""},
        {"", ""},
        {"a\x01" "b\x1b[2J", "a_b_[2J"},
        {"日本語.txt", "日本語.txt"},
    };
    for (const Name& n : names) EXPECT_EQ(zmodem_local_name(n.peer), n.local) << n.peer;
}

// --- the machines ---------------------------------------------------------------

// What a machine wrote, as headers: "TYPE@POSITION" words.
std::string header_trace(const std::string& wire) {
    StringSource s{wire};
    ZmodemDecoder d = decoder_over(&s);
    std::string out;
    ZmodemHeader h;
    for (;;) {
        const int type = d.header(&h);
        if (type == zmodem_timeout) break;
        // Errors and cancels are skipped, and the search goes on from where the decoder stopped.
        // The loop ends because the string source reports a timeout once it is used up.
        if (type < 0) continue;
        if (!out.empty()) out += ' ';
        // ZRINIT carries flags, not a position.
        out += type == zrinit ? std::string("1") : std::to_string(type) + "@" + std::to_string(zmodem_position(h));
    }
    return out;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. All byte values
// can occur, including those that need escaping.
std::string pattern(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(r() & 0xFF);
    return s;
}

// A sender's stream, made ahead of time.
struct SenderScript {
    // One encoder serves the whole script, because whether a CR is escaped depends on the byte
    // sent before it. Pieces must be appended to the output in the order they were encoded.
    ZmodemEncoder e;
    // May be changed between calls; headers and subpackets made afterwards use the new check.
    bool crc32 = true;
    std::string out;
    void header(int type, uint32_t position, unsigned char flag0 = 0) {
        ZmodemHeader h = zmodem_header(type, position);
        // The flag shares the header's four data bytes with the position, so a nonzero flag
        // overwrites one byte of it. That does no harm for ZFILE, whose position is 0 here.
        if (flag0 != 0) h.data[3] = flag0;
        out += zmodem_binary_header(e, h, crc32);
    }
    void sub(const std::string& data, unsigned char end) {
        out += zmodem_subpacket(e, bytes_of(data), data.size(), end, crc32);
    }
    // The announced size is that of the data passed in, so a resumed transfer passes the whole
    // file here and just the tail to data().
    void file(const std::string& name, const std::string& data, unsigned char flag0 = 0) {
        header(zfile, 0, flag0);
        sub(zmodem_file_info(name, static_cast<int64_t>(data.size()), 0, 1, 0), zcrcw);
    }
    // The string must already begin at the file offset given; nothing is skipped here.
    void data(const std::string& d, uint32_t from) {
        header(zdata, from);
        // An empty file still has its one, empty, subpacket.
        if (d.empty()) sub("", zcrce);
        // Full pieces end in zcrcg, meaning more follows, and the last in zcrce, which closes the
        // frame. 5000 bytes make four pieces of 1024 and one of 904; 2048 bytes make exactly two,
        // the second with zcrce.
        for (size_t at = 0; at < d.size(); at += 1024) sub(d.substr(at, 1024), at + 1024 >= d.size() ? zcrce : zcrcg);
    }
    void finish() {
        out += zmodem_hex_header(zmodem_header(zfin, 0));
        out += "OO";
    }
};

// The sender's stream for a receiver under test, longer than the queue
// holds: read straight from here, in chunks, never waiting.
std::string script;
size_t script_at = 0;
// Hands out at most 700 bytes a call, less than a 1024-byte subpacket, so subpackets are split
// across reads. After the end it returns 0, which the receiver under test experiences as a quiet
// line.
int script_read(unsigned char* destination, int max) {
    const size_t n = std::min(static_cast<size_t>(max), std::min<size_t>(script.size() - script_at, 700));
    std::copy_n(script.data() + script_at, n, destination);
    script_at += n;
    return static_cast<int>(n);
}
// The script remains the byte source until TearDown puts queue_get back.
void play(const std::string& bytes) {
    script = bytes;
    script_at = 0;
    byte_reader_source = script_read;
}

// Files are received into and sent from the current directory, so each test runs inside a
// temporary directory of its own. The byte source, the wait and the current directory are
// process-wide and have to be put back afterwards.
class ZmodemMachines : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        ASSERT_EQ(queue_init(), 1);
        scripted::install();
        old_dir = fs::current_path();
        dir = fs::temp_directory_path() /
              ("zmodem_test_" + std::to_string(std::random_device{}()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        zmodem_wait = 3;   // a scripted peer that stops has stopped
        queue_flush();
    }
    void TearDown() override {
        byte_reader_source = queue_get;
        zmodem_wait = 100;
        // Leaves the directory before deleting it, so the process is not left standing in one that
        // no longer exists.
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    fs::path dir;
    fs::path old_dir;
};

TEST_F(ZmodemMachines, ReceiverTakesASession) {
    // The sizes cover a file that ends in a short subpacket, an empty file, and another short
    // ending sent with CRC-16.
    const std::string a = pattern(5000, 1), b = pattern(0, 2), c = pattern(3000, 3);
    SenderScript s;
    s.out += "rz\r" + zmodem_hex_header(zmodem_header(zrqinit, 0));
    s.file("a.bin", a);
    s.data(a, 0);
    s.header(zeof, 5000);
    s.file("../escape/b.bin", b);
    s.data(b, 0);
    s.header(zeof, 0);
    s.crc32 = false;   // CRC-16 headers and data from a peer that uses them
    s.file("c.bin", c);
    s.data(c, 0);
    s.header(zeof, 3000);
    s.finish();
    play(s.out);
    EXPECT_EQ(zmodem_receive(), 0) << zmodem_reason;
    // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(read_file("a.bin") == a);
    EXPECT_TRUE(read_file("b.bin") == b);
    EXPECT_TRUE(read_file("c.bin") == c);
    EXPECT_FALSE(fs::exists(dir / ".." / "escape"));
    // Type 1 is ZRINIT, 9 is ZRPOS and 8 is ZFIN. After two opening ZRINITs, each of the three
    // files draws a "9@0" when offered and a "1" when finished, and the closing ZFIN is answered
    // in kind.
    EXPECT_EQ(header_trace(scripted::written()), "1 1 9@0 1 9@0 1 9@0 1 8@0");
}

// The script is fixed in advance, so the sender's return to 2048 is already in it, whatever the
// receiver asks. The test then checks that the receiver did ask for that position.
TEST_F(ZmodemMachines, ReceiverRepairsByPosition) {
    const std::string a = pattern(4096, 4);
    SenderScript s;
    s.file("a.bin", a);
    s.header(zdata, 0);
    s.sub(a.substr(0, 1024), zcrcg);
    s.sub(a.substr(1024, 1024), zcrcg);
    // A subpacket spoiled on the line, and more that came behind it.
    std::string spoiled = zmodem_subpacket(s.e, bytes_of(a.substr(2048, 1024)), 1024, zcrcg, true);
    spoiled[100] = static_cast<char>(spoiled[100] ^ 0x20);
    s.out += spoiled;
    // This subpacket is sound but belongs at 3072, while the receiver has good data up to 2048. It
    // has to be dropped, or the file would have a hole.
    s.sub(a.substr(3072), zcrce);
    // An end before the data is whole is a late one: ignored.
    s.header(zeof, 4096);
    // The sender goes back to where the receiver asked.
    s.data(a.substr(2048), 2048);
    s.header(zeof, 4096);
    s.finish();
    play(s.out);
    EXPECT_EQ(zmodem_receive(), 0) << zmodem_reason;
    EXPECT_TRUE(read_file("a.bin") == a);
    const std::string trace = header_trace(scripted::written());
    // Asked again from 2048, never from 0.
    EXPECT_NE(trace.find("9@2048"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("9@0 9@0"), std::string::npos) << trace;
}

// With 6000 of 10000 bytes on disk and the resume flag in ZFILE, the receiver must ask for 6000.
// The script then sends just the last 4000 bytes, so the result is whole only if the old part was
// kept.
TEST_F(ZmodemMachines, ReceiverResumesAPartialFile) {
    const std::string a = pattern(10000, 5);
    write_file("a.bin", a.substr(0, 6000));
    SenderScript s;
    s.file("a.bin", a, zmodem_resume);
    s.data(a.substr(6000), 6000);
    s.header(zeof, 10000);
    s.finish();
    play(s.out);
    EXPECT_EQ(zmodem_receive(), 0) << zmodem_reason;
    EXPECT_TRUE(read_file("a.bin") == a);
    EXPECT_NE(header_trace(scripted::written()).find("9@6000"), std::string::npos);
}

TEST_F(ZmodemMachines, FailedReceiveLeavesTheOldFile) {
    const std::string a = pattern(5000, 6);
    write_file("a.bin", "old");
    struct Case {
        const char* what;
        // The lambdas hold the pattern by reference and append to a fresh script, so a case
        // inherits nothing from the encoder of the one before.
        std::function<void(SenderScript&)> script;
        const char* reason;
    } cases[] = {
        {"the line goes quiet", [&](SenderScript& s) { s.file("a.bin", a); s.header(zdata, 0); s.sub(a.substr(0, 1024), zcrcg); },
         "timed out"},
        {"the peer cancels", [&](SenderScript& s) { s.file("a.bin", a); s.data(a.substr(0, 2048), 0); s.out += std::string(8, '\x18'); },
         "cancelled by peer"},
        {"a subpacket with a spoiled check, then silence",
         [&](SenderScript& s) {
             s.file("a.bin", a);
             s.header(zdata, 0);
             std::string sub = zmodem_subpacket(s.e, bytes_of(a), 1024, zcrcg, true);
             // The last byte of the wire belongs to the check, so the data itself arrives intact
             // and must still be refused.
             sub[sub.size() - 1] ^= 1;
             s.out += sub;
         },
         "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue_flush();
        scripted::clear_written();
        SenderScript s;
        c.script(s);
        play(s.out);
        EXPECT_EQ(zmodem_receive(), 1);
        EXPECT_STREQ(zmodem_reason, c.reason);
        EXPECT_EQ(read_file("a.bin"), "old");
        // The one entry allowed is a.bin itself. Together with the "old" contents this means a
        // failed transfer neither touches the existing file nor leaves a partial one beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
    }
}

// A receiver on the other end of the link: answers the sender's headers as
// rz does, assembles the data at the positions the ZDATA headers give, and
// can ask once for a position again (as many times over as data already on
// its way would draw from rz).
struct ScriptedReceiver {
    unsigned char flags = zmodem_canfdx | zmodem_canovio | zmodem_canfc32;
    uint16_t window = 0;
    // -1 turns the rewind off.
    int64_t rewind_at = -1;       // when this much arrived, ask for rewind_to once
    uint32_t rewind_to = 0;
    int rewind_asks = 1;
    std::vector<std::string> names;
    std::vector<std::string> files;
    std::vector<uint32_t> data_starts;
    bool raw_control_seen = false;
    // state
    int last_type = -1;
    // The format of that header, which tells the decoder whether its subpackets carry CRC-16 or
    // CRC-32.
    int last_format = 0;
    // The file offset at which the next subpacket belongs, set by ZDATA and moved on by the data
    // accepted.
    uint32_t position = 0;
    uint32_t since_ack = 0;

    void answer(int type, uint32_t pos, unsigned char flag0 = 0, uint16_t win = 0) {
        ZmodemHeader h = zmodem_header(type, pos);
        if (type == zrinit) {
            // ZRINIT has no position; its data bytes hold the window, low byte first, and the
            // flags in the last byte. A window of 4096 is sent as 00 10.
            h.data[0] = static_cast<unsigned char>(win & 0xFF);
            h.data[1] = static_cast<unsigned char>(win >> 8);
            h.data[2] = 0;
            h.data[3] = flag0;
        }
        feed(zmodem_hex_header(h));
    }
    // Expects one write to hold one whole header or subpacket, since every call starts a new
    // decoder. The hex prefix is tested first, then the binary one, and whatever is left is taken
    // as a subpacket. It must return void because ASSERT_GT is used inside.
    void take(const std::string& w) {
        if (w.size() >= 4 && w.compare(0, 4, "**\x18" "B") == 0) {
            StringSource s{w};
            ZmodemDecoder d = decoder_over(&s);
            ZmodemHeader h;
            const int type = d.header(&h);
            if (type == zrqinit) answer(zrinit, 0, flags, window);
            if (type == zfin) answer(zfin, 0);
            return;
        }
        if (w.size() >= 3 && w[0] == '*' && w[1] == '\x18') {
            StringSource s{w};
            ZmodemDecoder d = decoder_over(&s);
            ZmodemHeader h;
            last_type = d.header(&h);
            last_format = h.format;
            if (last_type == zdata) {
                position = zmodem_position(h);
                data_starts.push_back(position);
            }
            if (last_type == zeof) {
                // The file is accepted only if the sender's end position equals what was
                // collected. Otherwise the sender is asked to go on from the size reached.
                if (zmodem_position(h) == files.back().size()) {
                    answer(zrinit, 0, flags, window);
                } else {
                    answer(zrpos, static_cast<uint32_t>(files.back().size()));
                }
            }
            return;
        }
        if (last_type != zfile && last_type != zdata) return;   // "OO", a cancel
        // Looks for control bytes sent without an escape: (byte & 0x60) == 0 matches 0x00 to 0x1F
        // and 0x80 to 0x9F. CAN itself and the byte right after a CAN are exempt, as they form an
        // escape. A plain 01 sets the flag, 18 41 does not. The last byte of the write is not
        // examined.
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if ((static_cast<unsigned char>(w[i]) & 0x60) == 0 && w[i] != '\x18' &&
                (i == 0 || w[i - 1] != '\x18'))
                raw_control_seen = true;
        StringSource s{w};
        ZmodemDecoder d = decoder_over(&s);
        unsigned char data[zmodem_max_subpacket];
        int n = 0;
        const int end = d.subpacket(last_format, data, sizeof data, &n);
        ASSERT_GT(end, 0) << "the sender's subpacket does not decode";
        if (last_type == zfile) {
            names.push_back(zmodem_parse_file_info(data, n).name);
            files.emplace_back();
            answer(zrpos, 0);
            return;
        }
        std::string& f = files.back();
        if (position != f.size()) return;   // not where asked: dropped, as rz does
        f.append(reinterpret_cast<char*>(data), static_cast<size_t>(n));
        position += static_cast<uint32_t>(n);
        since_ack += static_cast<uint32_t>(n);
        const int kind = end & 0xFF;
        if (rewind_at >= 0 && static_cast<int64_t>(f.size()) >= rewind_at) {
            // Disarmed before asking, because the file is cut back to 30000 and will pass 40000 a
            // second time; left armed, it would rewind again and again.
            rewind_at = -1;
            f.resize(rewind_to);
            // Keeps the offset equal to the shortened file's size, the condition for accepting
            // data above.
            position = rewind_to;
            for (int i = 0; i < rewind_asks; ++i) answer(zrpos, rewind_to);
            return;
        }
        // These two terminators ask for an acknowledgement, and the ZACK carries the offset
        // reached. Data ending in zcrcg or zcrce gets no answer.
        if (kind == zcrcw || kind == zcrcq) {
            since_ack = 0;
            answer(zack, position);
        }
    }
};

ScriptedReceiver* receiver = nullptr;
// Guards the pointer and the receiver's state while a write is being handled. The answer is queued
// with the lock held, so nothing on that path may write to this link again.
std::mutex receiver_mutex;
int receiver_write(const unsigned char* buffer, int n) {
    std::lock_guard<std::mutex> g(receiver_mutex);
    if (receiver != nullptr) receiver->take(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n)));
    return n;
}
char receiver_name[link_name_size] = "receiver";
int r_open(const LinkOptions&, const char*, std::string&) { return 1; }
void r_none() {}
int r_no_flush() { return 0; }
// Yields nothing, since the receiver's answers reach the sender through feed() and not through the
// link's read.
int r_read(unsigned char*, int) { return 0; }
const LinkOps receiver_link = {receiver_name, r_open, r_none, r_none, r_read, receiver_write, r_none, r_no_flush};

TEST_F(ZmodemMachines, SenderAgainstAReceiver) {
    // 70000 bytes take the position past 16 bits, the empty file has no contents to send, and 3072
    // is an exact multiple of 1024, so the last piece is a full one.
    const std::string a = pattern(70000, 7), b = pattern(0, 8), c = pattern(1024 * 3, 9);
    write_file("a.bin", a);
    write_file("b.bin", b);
    write_file("c.bin", c);
    struct Case {
        const char* what;
        unsigned char flags;
        uint16_t window;
        int64_t rewind_at;
        uint32_t rewind_to;
        int rewind_asks;
    } cases[] = {
        {"streaming with CRC-32", zmodem_canfdx | zmodem_canovio | zmodem_canfc32, 0, -1, 0, 0},
        {"CRC-16 only", zmodem_canfdx | zmodem_canovio, 0, -1, 0, 0},
        {"controls escaped on request", zmodem_canfdx | zmodem_canovio | zmodem_canfc32 | zmodem_escctl, 0, -1, 0, 0},
        {"a window of 4 KiB", zmodem_canfdx | zmodem_canfc32, 4096, -1, 0, 0},
        {"the receiver asks from 30000 again", zmodem_canfdx | zmodem_canovio | zmodem_canfc32, 0, 40000, 30000, 1},
        // Repeats of one ZRPOS are one failure, not twelve.
        {"the receiver asks from 30000 twelve times", zmodem_canfdx | zmodem_canovio | zmodem_canfc32, 0, 40000, 30000, 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Answers left over from the previous case would otherwise be read as replies to this one.
        queue_flush();
        ScriptedReceiver r;
        r.flags = k.flags;
        r.window = k.window;
        r.rewind_at = k.rewind_at;
        r.rewind_to = k.rewind_to;
        r.rewind_asks = k.rewind_asks;
        {
            std::lock_guard<std::mutex> g(receiver_mutex);
            receiver = &r;
        }
        current_link = &receiver_link;
        EXPECT_EQ(zmodem_send({"a.bin", "b.bin", "c.bin"}), 0) << zmodem_reason;
        {
            std::lock_guard<std::mutex> g(receiver_mutex);
            // Detached under the lock before r goes out of scope, so that a later write finds no
            // receiver instead of a dangling pointer.
            receiver = nullptr;
        }
        // Stops the test here if a file is missing, because the lines below index all three.
        ASSERT_EQ(r.files.size(), 3u);
        EXPECT_EQ(r.names, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
        EXPECT_TRUE(r.files[0] == a) << "a.bin: " << r.files[0].size() << " bytes";
        EXPECT_EQ(r.files[1], b);
        EXPECT_TRUE(r.files[2] == c);
        if ((k.flags & zmodem_escctl) != 0) {
            EXPECT_FALSE(r.raw_control_seen);
        }
        if (k.rewind_at >= 0) {
            // Sent again from where it was asked, not from the start.
            EXPECT_NE(std::find(r.data_starts.begin(), r.data_starts.end(), k.rewind_to), r.data_starts.end());
            // A repeat that answers data sent before going back is not
            // answered by going back again.
            EXPECT_LE(std::count(r.data_starts.begin(), r.data_starts.end(), k.rewind_to), 2);
            // One start at 0 for each of the three files, the empty one included. A fourth would
            // mean that a rewind had gone back to the beginning of a.bin.
            EXPECT_EQ(std::count(r.data_starts.begin(), r.data_starts.end(), 0u), 3);
        }
    }
    // Takes the place of the receiver link, so later tests again talk to the scripted one.
    scripted::install();
}

}  // namespace
