/*
 * Runs XMODEM sends and receives against simulated far sides and checks the bytes written, the
 * files, the status line and the tones. Sender tests mostly queue all answers in advance and then
 * decode the recorded output into block numbers with trace or crc_trace. Receiver tests install
 * the peer or noisy link, whose write function puts the next reply on the receive queue, so each
 * acknowledgement draws the next block. The queue, the current link, the typed keys and the xmodem
 * settings are shared globals, which is why the fixture sets them up and cases flush the queue
 * before they start. The fixture also moves each test into a temporary directory of its own, so
 * plain file names stay inside it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "commands/message_line.h"
#include "core/startup.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "tests/unit/support.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"

namespace fs = std::filesystem;

namespace {

// These are strings and not characters so that NAK + ACK joins into a stream; adding two
// characters would give a number.
const std::string SOH(1, '\x01');
const std::string EOT(1, '\x04');
const std::string ACK(1, '\x06');
const std::string NAK(1, '\x15');
const std::string CANCEL(3, '\x18');

// A far side that answers each byte the program writes with the next prepared
// reply. A reply can also press the escape key instead of sending anything.
namespace peer {
// An empty reply without the key stands for silence: it uses up one turn and puts nothing on the
// queue.
struct Reply {
    std::string bytes;
    bool escape = false;
};
// Guards the prepared replies and the record of written bytes, which the write function and
// install both change.
std::mutex m;
std::deque<Reply> replies;
std::string written;
char name[link_name_size] = "peer";

int p_open(const LinkOptions&, const char*, std::string&) { return 1; }
void p_none() {}
int p_no_flush() { return 0; }
int p_read(unsigned char*, int) { return 0; }
// One reply is taken per call, whatever the number of bytes in it. When the replies run out the
// peer goes silent but still records what is written.
int p_write(const unsigned char* buffer, int n) {
    Reply next;
    bool have = false;
    {
        std::lock_guard<std::mutex> g(m);
        written.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        if (!replies.empty()) {
            next = replies.front();
            replies.pop_front();
            have = true;
        }
    }
    // The key and the reply bytes are delivered after the lock is released, so the mutex is not
    // held during calls into the console and the queue.
    if (have && next.escape) memconsole::push_key(escape_character);
    if (have && !next.bytes.empty())
        queue_put(reinterpret_cast<const unsigned char*>(next.bytes.data()),
                  static_cast<int>(next.bytes.size()));
    return n;
}
const LinkOps link = {name, p_open, p_none, p_none, p_read, p_write, p_none, p_no_flush};

// Also makes this link the current one, in place of the scripted link from the fixture. A test
// that wants the scripted link afterwards has to install it again.
void install(std::vector<Reply> r) {
    std::lock_guard<std::mutex> g(m);
    replies.assign(r.begin(), r.end());
    written.clear();
    current_link = &link;
}
}  // namespace peer

// Adds the bytes as unsigned values and keeps the low 8 bits: "abc" sums to 294, or 0x126, and
// gives 0x26.
unsigned char sum_of(const std::string& data) {
    unsigned s = 0;
    for (unsigned char c : data) s += c;
    return static_cast<unsigned char>(s);
}

// Builds a 132-byte checksum block: header, number, complement, 128 data bytes and sum. Short data
// is filled with zeros and longer data is cut. Only the low byte of the number goes out, so block
// 256 carries 0x00 and 0xFF.
std::string frame(int number, std::string data) {
    data.resize(128, '\0');
    std::string f = SOH;
    f += static_cast<char>(number & 0xFF);
    f += static_cast<char>(255 - (number & 0xFF));
    f += data;
    f += static_cast<char>(sum_of(data));
    return f;
}

// Neighbouring blocks get different letters, so a lost, doubled or swapped block changes the file.
// The letters come round again after 50 blocks.
std::string block_data(int k) { return std::string(128, static_cast<char>('A' + k % 50)); }

// The factor 131 is odd, so any 256 bytes in a row contain every byte value once, control bytes
// such as SOH, EOT and CAN among them. The data thus shows whether a transfer confuses content
// with control bytes. The first values are 7, 138 and 13.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

// What the sender put on the line, as block numbers and E for each EOT. Every
// block's framing is checked, and its data against the source block it
// stands for (a repeat must carry the same data).
std::string trace(const std::string& wire, const std::string& source) {
    std::string out;
    // Counts blocks beyond 255, because the number byte alone cannot give the place in the source.
    long last = 0;
    size_t i = 0;
    while (i < wire.size()) {
        if (!out.empty()) out += ' ';
        if (wire[i] == EOT[0]) {
            out += 'E';
            ++i;
            continue;
        }
        if (wire[i] != SOH[0] || i + 132 > wire.size()) return out + "<garbage>";
        int n = static_cast<unsigned char>(wire[i + 1]);
        int complement = static_cast<unsigned char>(wire[i + 2]);
        std::string data = wire.substr(i + 3, 128);
        if (n + complement != 255) return out + "<complement>";
        if (static_cast<unsigned char>(wire[i + 131]) != sum_of(data)) return out + "<checksum>";
        // The byte must be that of the next block or of the last one again. After block 255 the
        // next has number 0, and last goes on to 256.
        if (n == ((last + 1) & 0xFF)) ++last;
        else if (n != (last & 0xFF)) return out + "<sequence>";
        // Block 300 starts at byte 299 × 128 = 38272 of the source. The last piece may be shorter
        // and is filled with zeros before it is compared, as the sender fills it.
        size_t at = static_cast<size_t>(last - 1) * 128;
        std::string expected = at < source.size() ? source.substr(at, 128) : "";
        expected.resize(128, '\0');
        if (data != expected) return out + "<data>";
        out += std::to_string(n);
        i += 132;
    }
    return out;
}

class Xmodem : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        ASSERT_EQ(queue_init(), 1);
        scripted::install();
        old_dir = fs::current_path();
        // The random part and the test name keep runs at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() /
              ("xmodem_test_" + std::to_string(std::random_device{}()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        // Once set, this flag ends every wait at once, so one left over from an escape in an
        // earlier test would break this one.
        xmodem_stopped = false;
        // The checksum form unless a test asks for CRC: the receiver then
        // starts with NAK, and the sender uses 128-byte blocks.
        xmodem_crc_tries = 0;
        xmodem_send_length = 128;
    }
    void TearDown() override {
        xmodem_crc_tries = 3;
        // The working directory is left before it is removed. The CRC tries are set back because
        // the value is global and outlives the fixture.
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    fs::path dir;
    fs::path old_dir;
};

TEST_F(Xmodem, BlockFraming) {
    unsigned char abc[128] = {'a', 'b', 'c'};
    // 97 + 98 + 99 is 294, of which the low byte 0x26 remains; the zeros add nothing.
    EXPECT_EQ(xmodem_checksum(abc), 0x26);

    // Numbers around the wrap: 256 goes out as 0 with the complement 0xFF, and 257 looks like
    // block 1 again.
    struct Case {
        long number;
        unsigned char on_wire;
        unsigned char complement;
    } cases[] = {{1, 0x01, 0xFE}, {255, 0xFF, 0x00}, {256, 0x00, 0xFF}, {257, 0x01, 0xFE}};
    for (const Case& c : cases) {
        scripted::clear_written();
        xmodem_send_block(c.number, abc);
        std::string w = scripted::written();
        ASSERT_EQ(w.size(), 132u) << c.number;
        EXPECT_EQ(w[0], SOH[0]);
        EXPECT_EQ(static_cast<unsigned char>(w[1]), c.on_wire) << c.number;
        EXPECT_EQ(static_cast<unsigned char>(w[2]), c.complement) << c.number;
        EXPECT_EQ(w.substr(3, 128), std::string(reinterpret_cast<char*>(abc), 128));
        // The sum covers the data only, so it is the same for every block number.
        EXPECT_EQ(static_cast<unsigned char>(w[131]), 0x26);
    }
}

// The limit keeps a far side that never stops sending from holding the drain for ever: of 150
// waiting bytes, 100 are taken and 50 stay.
TEST_F(Xmodem, DrainStopsAtSilenceOrAHundredBytes) {
    struct Case {
        int waiting;
        int left;
    } cases[] = {{0, 0}, {30, 0}, {100, 0}, {150, 50}};
    for (const Case& c : cases) {
        queue_flush();
        feed(std::string(static_cast<size_t>(c.waiting), 'x'));
        xmodem_drain(1);
        EXPECT_EQ(queue_count(), c.left) << c.waiting;
    }
    queue_flush();
    EXPECT_EQ(xmodem_read_byte(1), xmodem_timeout);
    feed("\xff");
    // The byte 0xFF has to come back as 255, not as a negative number from a signed character.
    EXPECT_EQ(xmodem_read_byte(1), 0xFF);
}

TEST_F(Xmodem, SenderStateTable) {
    std::string garbage9(9, 'x');
    struct Case {
        const char* label;
        size_t size;
        // All answers are queued before the sender starts. The first NAK asks for block 1, and
        // each later byte answers the block or EOT sent last.
        std::string answers;
        const char* trace;
        int result;
    } cases[] = {
        {"empty file goes straight to EOT", 0, NAK + ACK, "E", 0},
        {"one byte", 1, NAK + ACK + ACK, "1 E", 0},
        {"exactly one block", 128, NAK + ACK + ACK, "1 E", 0},
        {"one byte over a block", 129, NAK + ACK + ACK + ACK, "1 2 E", 0},
        {"three blocks", 300, NAK + ACK + ACK + ACK + ACK, "1 2 3 E", 0},
        {"NAK repeats the same block", 300, NAK + NAK + ACK + NAK + NAK + ACK + ACK + ACK, "1 1 2 2 2 3 E", 0},
        {"other bytes before the NAK are no answer", 1, "xyz" + NAK + ACK + ACK, "1 E", 0},
        {"ten wrong answers end it before any block", 1, std::string(10, 'x'), "", 1},
        {"CAN CAN ends it at once", 300, NAK + ACK + std::string(2, '\x18'), "1 2", 1},
        // The byte after a lone CAN is read to look for the second one.
        {"a single CAN is only a wrong answer", 1, NAK + "\x18" + ACK + ACK + ACK, "1 E", 0},
        {"progress resets the count", 1, garbage9 + NAK + garbage9 + ACK + garbage9 + ACK,
         "1 E E E E E E E E E E", 0},
        {"wrong answers do not resend", 1, NAK + std::string(10, 'x'), "1", 1},
        {"unanswered EOT is sent ten times", 0, NAK + std::string(10, 'x'), "E E E E E E E E E E", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string source = pattern(c.size);
        write_file("x.bin", source);
        queue_flush();
        scripted::clear_written();
        feed(c.answers);
        EXPECT_EQ(xmodem_send("x.bin"), c.result);
        EXPECT_EQ(trace(scripted::written(), source), c.trace);
        // An empty queue shows that the sender read each answer and stopped neither early nor
        // without waiting for the ACK of EOT.
        EXPECT_EQ(queue_count(), 0);
    }
}

TEST_F(Xmodem, SenderWrapsBlockNumbersPast255) {
    std::string source = pattern(300 * 128);
    write_file("big.bin", source);
    std::string answers = NAK;
    // One ACK for each of the 300 blocks and one for EOT.
    for (int i = 0; i < 301; ++i) answers += ACK;
    feed(answers);
    EXPECT_EQ(xmodem_send("big.bin"), 0);
    std::string t = trace(scripted::written(), source);
    std::vector<std::string> tokens;
    // Splits at blanks. The position becomes npos after the last token, which ends the loop.
    for (size_t at = 0; at != std::string::npos;) {
        size_t blank = t.find(' ', at);
        tokens.push_back(t.substr(at, blank == std::string::npos ? blank : blank - at));
        at = blank == std::string::npos ? blank : blank + 1;
    }
    ASSERT_EQ(tokens.size(), 301u) << t.substr(t.size() > 80 ? t.size() - 80 : 0);
    // The tokens count from 0, so token 254 is block 255 and token 255 is the 256th block with
    // number byte 0. Block 300 shows 44, which is 300 - 256, while xmodem_block keeps the full
    // count.
    EXPECT_EQ(tokens[254], "255");
    EXPECT_EQ(tokens[255], "0");
    EXPECT_EQ(tokens[299], "44");
    EXPECT_EQ(tokens[300], "E");
    EXPECT_EQ(xmodem_block, 300);
}

TEST_F(Xmodem, SenderReadErrorIsAFailure) {
    // On Linux a directory can be opened read-only but not read. The failure has to come before
    // anything is sent, although the far side has already asked for a block.
    fs::create_directory("adir");
    feed(NAK + ACK);
    EXPECT_EQ(xmodem_send("adir"), 1);
    EXPECT_EQ(scripted::written(), "");
}

// The retry number is back at 0 after a transfer that went well, and at 10 when the answers never
// fit. The higher tone goes with success and the lower one with failure.
TEST_F(Xmodem, SendCommandStatusAndTones) {
    struct Case {
        std::string answers;
        const char* status;
        std::pair<int, int> tone;
    } cases[] = {
        {NAK + ACK + ACK + ACK + ACK, " Sending x.bin block #3, retry 0  done ", {880, 50}},
        {std::string(10, 'x'), " Sending x.bin block #0, retry 10 retry over failed ", {440, 50}},
    };
    for (const Case& c : cases) {
        write_file("x.bin", pattern(300));
        queue_flush();
        feed(c.answers);
        type_name("x.bin");
        // The command waits for a key at its end; without this one in store it would not return.
        // The check for zero keys left shows that it was taken.
        memconsole::push_key(' ');
        xmodem_send_command();
        EXPECT_EQ(std::string(xmodem_status), c.status);
        ASSERT_FALSE(memconsole::beep_log().empty());
        EXPECT_EQ(memconsole::beep_log().back(), c.tone);
        EXPECT_EQ(memconsole::keys_left(), 0u);
    }
}

// The escape goes to the name prompt here, before any transfer starts, so there is no tone, no
// byte on the line and no file.
TEST_F(Xmodem, CommandWithCancelledPromptDoesNothing) {
    int beeps = memconsole::beeps();
    memconsole::push_key(0x1B);
    xmodem_receive_command();
    EXPECT_EQ(memconsole::beeps(), beeps);
    EXPECT_EQ(scripted::written(), "");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Xmodem, OpenFailureAndLongNames) {
    // The directory does not exist, so the file cannot be created and the command ends before it
    // asks the far side for a block.
    type_name("nodir/x.bin");
    memconsole::push_key(' ');
    xmodem_receive_command();
    EXPECT_EQ(std::string(xmodem_status), "failed to open nodir/x.bin\n failed ");
    EXPECT_EQ(memconsole::beep_log().back(), std::make_pair(440, 50));

    // The status line holds 127 characters whatever the name.
    std::string name = "nodir/" + std::string(300, 'n');
    // The message starts with 15 characters of its own, so 112 characters of the name still fit.
    // The text appended next finds no room and must leave the line as it is.
    EXPECT_EQ(xmodem_send(name.c_str()), 1);
    xmodem_status_append(" failed ");
    EXPECT_EQ(std::string(xmodem_status), ("failed to open " + name).substr(0, 127));
}

using peer::Reply;

struct ReceiveCase {
    const char* label;
    std::vector<Reply> replies;   // one per byte the receiver writes
    // Compared only when the expected result is 0; for a failed receive the test checks that no
    // file exists.
    std::string file;
    std::string written;
    int result;
};

// Flips bits in one byte of a copy. In a checksum block, index 2 is the complement, 3 to 130 are
// data and 131 is the sum.
std::string corrupt(std::string f, size_t at, char xor_with) {
    f[at] = static_cast<char>(f[at] ^ xor_with);
    return f;
}

// The first NAK of the receiver draws the first reply, and each ACK or NAK after it draws the
// next; the ACK for EOT draws none. A refused block costs one NAK, so "bad checksum" writes NAK,
// NAK, ACK, ACK. Block 0 at the start counts as a repeat of the block before the first, so it is
// acknowledged and its data dropped.
TEST_F(Xmodem, ReceiverStateTable) {
    const std::string a = block_data(0), b = block_data(1), c = block_data(2);
    ReceiveCase cases[] = {
        {"three blocks", {{frame(1, a)}, {frame(2, b)}, {frame(3, c)}, {EOT}}, a + b + c,
         NAK + ACK + ACK + ACK + ACK, 0},
        {"empty file", {{EOT}}, "", NAK + ACK, 0},
        {"a repeat is acknowledged, not written", {{frame(1, a)}, {frame(1, a)}, {frame(2, b)}, {EOT}}, a + b,
         NAK + ACK + ACK + ACK + ACK, 0},
        {"block 0 before the first block", {{frame(0, c)}, {frame(1, a)}, {EOT}}, a, NAK + ACK + ACK + ACK, 0},
        {"bad checksum", {{corrupt(frame(1, a), 131, 1)}, {frame(1, a)}, {EOT}}, a, NAK + NAK + ACK + ACK, 0},
        {"bad data byte", {{corrupt(frame(1, a), 50, 4)}, {frame(1, a)}, {EOT}}, a, NAK + NAK + ACK + ACK, 0},
        {"bad complement", {{corrupt(frame(1, a), 2, 1)}, {frame(1, a)}, {EOT}}, a, NAK + NAK + ACK + ACK, 0},
        {"out of sequence", {{frame(2, b)}, {frame(1, a)}, {EOT}}, a, NAK + NAK + ACK + ACK, 0},
        {"short block", {{frame(1, a).substr(0, 60)}, {frame(1, a)}, {EOT}}, a, NAK + NAK + ACK + ACK, 0},
        {"noise before the header", {{"xyz" + frame(1, a)}, {EOT}}, a, NAK + ACK + ACK, 0},
        {"escape removes what was received", {{frame(1, a)}, {"", true}}, "", NAK + ACK + CANCEL, 1},
    };
    for (const ReceiveCase& rc : cases) {
        SCOPED_TRACE(rc.label);
        queue_flush();
        // The file of the case before must be gone, or a receive that writes nothing could pass
        // and one that fails would seem to have left a file.
        fs::remove("in.bin");
        peer::install(rc.replies);
        EXPECT_EQ(xmodem_receive("in.bin"), rc.result);
        if (rc.result == 0)
            EXPECT_EQ(read_file("in.bin"), rc.file);
        else
            EXPECT_FALSE(fs::exists("in.bin"));
        EXPECT_EQ(peer::written, rc.written);
        // Nothing else is left in the directory: no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), rc.result == 0 ? 1 : 0);
    }
}

// Reading a block takes no byte beyond it from the queue, so what follows
// stays there for the next step or, after the transfer, for the display.
TEST_F(Xmodem, BlockReadLeavesWhatFollowsQueued) {
    const std::string a = block_data(0);
    struct Case {
        const char* label;
        std::string stream;
        int result;
        int kind;
        int left;
    } cases[] = {
        {"a block", frame(1, a) + "next", 1, xmodem_soh, 4},
        {"noise, then a block", "xy" + frame(1, a) + "zz", 1, xmodem_soh, 2},
        {"EOT", EOT + "after", 1, xmodem_eot, 5},
        // The drain after a bad complement stops at 100 of the 129 bytes left.
        {"bad complement", corrupt(frame(1, a), 2, 1) + "tail", 0, 0, 29 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        queue_flush();
        feed(c.stream);
        unsigned char data[128];
        int number = 0, kind = 0;
        // The number and kind start at 0, so the expected kind of 0 in the refused case also shows
        // that no block type was reported.
        EXPECT_EQ(xmodem_receive_block(&number, data, &kind), c.result);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(queue_count(), c.left);
    }
}

// After 256 blocks the number byte 0 has to be recognised as the block just written, and the 1
// after it as block 257 rather than a return to the first block. The repeat is acknowledged but
// adds nothing to the file or to xmodem_block.
TEST_F(Xmodem, ReceiverWrapsAndSkipsARepeatOfBlock256) {
    std::vector<Reply> replies;
    std::string expected;
    for (int k = 1; k <= 256; ++k) {
        replies.push_back({frame(k, block_data(k))});
        expected += block_data(k);
    }
    replies.push_back({frame(0, block_data(256))});   // the 256th again
    replies.push_back({frame(1, block_data(257))});
    expected += block_data(257);
    replies.push_back({EOT});
    peer::install(replies);
    EXPECT_EQ(xmodem_receive("wrap.bin"), 0);
    EXPECT_EQ(read_file("wrap.bin"), expected);
    EXPECT_EQ(xmodem_block, 257);
    // 256 blocks, one repeat, block 257 and EOT make 259 acknowledgements.
    EXPECT_EQ(peer::written, NAK + std::string(259, ACK[0]));
}

TEST_F(Xmodem, ReceiverFullDiskFailsBeforeTheAck) {
    peer::install({{frame(1, block_data(1))}, {frame(2, block_data(2))}, {EOT}});
    // On Linux this device can be opened, but writes to it fail for lack of space. A block that
    // has been acknowledged is not sent again, so the failure has to show before the ACK: the only
    // byte on the line is the first NAK, and the count stays at block 0.
    type_name("/dev/full");
    memconsole::push_key(' ');
    xmodem_receive_command();
    EXPECT_EQ(std::string(xmodem_status), " Receiving /dev/full block #0, retry 0  failed ");
    EXPECT_EQ(memconsole::beep_log().back(), std::make_pair(440, 50));
    EXPECT_EQ(peer::written, NAK);
}

TEST_F(Xmodem, ReceiverGivesUpAfterTenFailures) {
    std::vector<Reply> replies;
    for (int k = 1; k <= 5; ++k) replies.push_back({frame(k, block_data(k))});
    // Ten answers without a header: each is one failure, then drain and NAK.
    for (int i = 0; i < 10; ++i) replies.push_back({std::string(10, 'x')});
    peer::install(replies);
    type_name("x.bin");
    memconsole::push_key(' ');
    xmodem_receive_command();
    EXPECT_EQ(std::string(xmodem_status), " Receiving x.bin block #5, retry 10 retry over failed ");
    EXPECT_TRUE(fs::is_empty(dir)) << "the blocks received are not kept";
    // Five blocks bring five ACKs. Ten failures bring only nine further NAKs, because the tenth
    // ends the receive instead of asking again.
    EXPECT_EQ(peer::written, NAK + std::string(5, ACK[0]) + std::string(9, NAK[0]));
}

// A sender on a noisy line, answering what the receiver writes: the block on
// offer for a NAK, the next block (or EOT once all are taken) for an ACK.
// `noise` may change each transmission of a block on its way.
namespace noisy {
std::vector<std::string> blocks;
// Index of the block on offer, from 0; its number on the line is one higher. When it equals the
// number of blocks, EOT is sent.
size_t offer = 0;
// Counts every sending of a block, repeats included and EOT not, so noise can hit one sending and
// leave the repeat whole.
int transmissions = 0;
bool eot_sent = false;
std::function<std::string(int transmission, std::string frame)> noise;
std::string written;
char name[link_name_size] = "noisy";

void send_offer() {
    std::string bytes = EOT;
    if (offer < blocks.size()) {
        bytes = frame(static_cast<int>(offer + 1), blocks[offer]);
        if (noise) bytes = noise(transmissions, bytes);
        ++transmissions;
    } else {
        eot_sent = true;
    }
    queue_put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

int n_write(const unsigned char* buffer, int n) {
    for (int i = 0; i < n; ++i) {
        written += static_cast<char>(buffer[i]);
        // A NAK leaves the offer where it is, so the same block goes out again, or EOT once all
        // blocks are taken.
        if (buffer[i] == NAK[0]) {
            send_offer();
        } else if (buffer[i] == ACK[0] && !eot_sent) {
            ++offer;
            send_offer();
        }
    }
    return n;
}
const LinkOps link = {name, peer::p_open, peer::p_none, peer::p_none, peer::p_read, n_write, peer::p_none, peer::p_no_flush};

// Clears the counters as well as the record, as a leftover eot_sent would make the sender ignore
// the first ACK of the next case.
void install(std::vector<std::string> data, std::function<std::string(int, std::string)> f) {
    blocks = std::move(data);
    offer = 0;
    transmissions = 0;
    eot_sent = false;
    noise = std::move(f);
    written.clear();
    current_link = &link;
}
}  // namespace noisy

// Noise that lowers a block's number byte and leaves its complement: the pair
// no longer adds up to 255, so the block is refused and asked for again. It
// must not pass for a repeat of the block before, to be acknowledged and
// dropped.
TEST_F(Xmodem, LoweredBlockNumberIsRefusedNotTakenAsARepeat) {
    const std::string a = block_data(0), b = block_data(1), c = block_data(2);
    struct Case {
        const char* label;
        int transmission;   // the one whose number byte is lowered (0 is block 1)
        std::string written;
    } cases[] = {
        {"last block", 2, NAK + ACK + ACK + NAK + ACK + ACK},
        {"middle block", 1, NAK + ACK + NAK + ACK + ACK + ACK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        queue_flush();
        fs::remove("in.bin");
        // The function keeps a reference to the loop's case, so it may only be called during this
        // pass; the next install replaces it.
        noisy::install({a, b, c}, [&](int t, std::string f) {
            if (t == k.transmission) f[1] = static_cast<char>(f[1] - 1);
            return f;
        });
        EXPECT_EQ(xmodem_receive("in.bin"), 0) << xmodem_status;
        EXPECT_EQ(read_file("in.bin"), a + b + c);
        // One additional NAK appears at the place of the damaged block and nowhere else, which
        // shows that the block was asked for again exactly once.
        EXPECT_EQ(noisy::written, k.written);
    }
}

// A receive that does not end " done " leaves a file of the same name as it
// was, bytes and mode; one that does replaces it and keeps the mode.
TEST_F(Xmodem, ReceiveReplacesTheNamedFileOnlyWhenDone) {
    const std::string a = block_data(0), b = block_data(1);
    const std::string old_content = "the file as it was\n";
    // Ten bytes without a header: one failed wait for a block.
    const Reply noise = {std::string(10, 'x')};
    struct Case {
        const char* label;
        std::vector<Reply> replies;
        int result;
        std::string after;
    } cases[] = {
        {"retries used up after two blocks",
         {{frame(1, a)}, {frame(2, b)}, noise, noise, noise, noise, noise, noise, noise, noise, noise, noise}, 1,
         old_content},
        {"escape after two blocks", {{frame(1, a)}, {frame(2, b)}, {"", true}}, 1, old_content},
        {"escape before the first block", {{"", true}}, 1, old_content},
        {"a complete transfer", {{frame(1, a)}, {frame(2, b)}, {EOT}}, 0, a + b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        queue_flush();
        write_file("keep.bin", old_content);
        // Owner read and write with group read differs from what a newly created file gets under
        // the common umask of 022, so a replacement that does not carry the mode over is noticed.
        fs::permissions("keep.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        peer::install(c.replies);
        // In the first case two good blocks have already been received when ten failures end the
        // transfer. They must not have reached the named file, which is why it is compared after
        // failures too.
        EXPECT_EQ(xmodem_receive("keep.bin"), c.result);
        EXPECT_TRUE(read_file("keep.bin") == c.after);
        EXPECT_EQ(fs::status("keep.bin").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "a temporary file was left";
    }
}

// Each wait takes the escape character as it comes, instead of after its
// time-out (10 s here, 100 s for a block header); it ends at once, reports
// nothing of its own, and every wait after it ends at once too.
TEST_F(Xmodem, EveryWaitTakesTheEscapeKey) {
    struct Case {
        const char* label;
        // The drain returns nothing, so its entry always gives true. For it, the key taken and the
        // flag set are the real checks.
        std::function<bool()> wait;   // true when the wait ended as stopped
    } cases[] = {
        {"timed read", [] { return xmodem_read_byte(10) == xmodem_timeout; }},
        {"drain", [] {
             xmodem_drain(10);
             return true;
         }},
        {"block header", [] {
             unsigned char data[128];
             int number = 0, kind = 0;
             return xmodem_receive_block(&number, data, &kind) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        queue_flush();
        // Cleared before the key is pushed, because a flag still set from the case before would
        // end the wait without looking at the key.
        xmodem_stopped = false;
        xmodem_status[0] = '\0';
        memconsole::push_key(escape_character);
        EXPECT_TRUE(c.wait());
        EXPECT_EQ(memconsole::keys_left(), 0u) << "the key was not looked at during the wait";
        EXPECT_TRUE(xmodem_stopped);
        EXPECT_EQ(std::string(xmodem_status), "");
        // Stopped: the next wait does not wait for bytes that come later.
        feed("z");
        // A byte is waiting in the queue, and the read still gives a time-out because the stop
        // flag is looked at first.
        EXPECT_EQ(xmodem_read_byte(10), xmodem_timeout);
    }
    xmodem_stopped = false;
}

// Escape typed while a command waits for its peer: the status line has no
// time-out text, the peer gets CAN CAN CAN, and a file of the receive's name
// stays as it was.
TEST_F(Xmodem, EscapeEndsAWaitingCommand) {
    write_file("x.bin", "old\n");
    struct Case {
        const char* label;
        void (*command)();
        std::vector<Reply> replies;
        // The receive needs no escape among its keys, since its peer presses it in reply to the
        // first byte written. The send has nobody to do so before it writes, so the escape is
        // typed in advance.
        std::string keys;   // after the name; the last one ends the wait after the command
        const char* status;
    } cases[] = {
        {"receive waiting for a block", xmodem_receive_command, {{"", true}}, " ",
         " Receiving x.bin block #0, retry 0  failed "},
        // The first key is taken between two steps; the escape comes during
        // the wait for the first NAK.
        {"send waiting for the first NAK", xmodem_send_command, {}, std::string(" ") + char(escape_character) + " ",
         " Sending x.bin block #0, retry 0  failed "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        queue_flush();
        peer::install(c.replies);
        type_name("x.bin");
        memconsole::push_text(c.keys);
        c.command();
        EXPECT_EQ(std::string(xmodem_status), c.status);
        EXPECT_EQ(memconsole::beep_log().back(), std::make_pair(440, 50));
        // Only the last three bytes are compared, as the receive has already written its request
        // for the first block. The substring needs at least three written bytes.
        EXPECT_EQ(peer::written.substr(peer::written.size() - 3), CANCEL);
        EXPECT_EQ(memconsole::keys_left(), 0u);
        EXPECT_EQ(read_file("x.bin"), "old\n");
    }
}

// The prompt holds what was typed in the console's code (Shift-JIS); the file
// has the name in the locale's code (UTF-8), and the status line shows it as
// typed.
TEST_F(Xmodem, NameTypedInJapaneseIsTheLocalesName) {
    const std::string typed = "\x93\xfa\x96\x7b\x8c\xea.bin";   // 日本語.bin in Shift-JIS
    const std::string on_disk = "日本語.bin";
    const std::string a = block_data(0);

    peer::install({{frame(1, a)}, {EOT}});
    type_name(typed);
    memconsole::push_key(' ');
    xmodem_receive_command();
    EXPECT_EQ(std::string(xmodem_status), " Receiving " + typed + " block #1, retry 0  done ");
    EXPECT_EQ(read_file(on_disk), a);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    queue_flush();
    // The peer has used up its replies, and the sender's answers are fed in advance, so the
    // scripted link takes over again.
    scripted::install();
    feed(NAK + ACK + ACK);
    type_name(typed);
    memconsole::push_key(' ');
    xmodem_send_command();
    EXPECT_EQ(std::string(xmodem_status), " Sending " + typed + " block #1, retry 0  done ");
    // The received file is one block of 128 bytes, so the send needs one NAK and two ACKs.
    EXPECT_EQ(trace(scripted::written(), a), "1 E");
}

// --- CRC-16 and 1024-byte blocks ------------------------------------------

unsigned crc16_of(const std::string& data) {
    unsigned crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<unsigned>(c) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return crc;
}

// The header byte follows from the length, 0x02 for 1024 and 0x01 for anything else, and the CRC
// goes out high byte first. The whole frame is five bytes longer than its data.
std::string crc_frame(int number, std::string data, size_t length) {
    data.resize(length, '\0');
    std::string f(1, length == 1024 ? '\x02' : '\x01');
    f += static_cast<char>(number & 0xFF);
    f += static_cast<char>(255 - (number & 0xFF));
    f += data;
    const unsigned crc = crc16_of(data);
    f += static_cast<char>(crc >> 8);
    f += static_cast<char>(crc & 0xFF);
    return f;
}

// CRC blocks on the line as "number/length" tokens and E for EOT; each
// block's check and its data against the source (read in order) verified.
std::string crc_trace(const std::string& wire, const std::string& source) {
    std::string out;
    size_t i = 0, at = 0;
    int last = 0;
    size_t last_length = 0;
    while (i < wire.size()) {
        if (!out.empty()) out += ' ';
        if (wire[i] == EOT[0]) {
            out += 'E';
            ++i;
            continue;
        }
        const size_t length = wire[i] == '\x02' ? 1024 : wire[i] == '\x01' ? 128 : 0;
        if (length == 0 || i + length + 5 > wire.size()) return out + "<garbage>";
        const int n = static_cast<unsigned char>(wire[i + 1]);
        if (n + static_cast<unsigned char>(wire[i + 2]) != 255) return out + "<complement>";
        const std::string data = wire.substr(i + 3, length);
        const unsigned crc = (static_cast<unsigned char>(wire[i + 3 + length]) << 8) |
                             static_cast<unsigned char>(wire[i + 4 + length]);
        if (crc != crc16_of(data)) return out + "<crc>";
        // The offset moves on by the length of the block before, and only when a new number
        // appears; a repeat is compared with the same place again. For 2100 bytes the blocks start
        // at 0, 1024 and 2048, and the last holds 52 bytes of data and 76 zeros.
        if (n == ((last + 1) & 0xFF)) {
            at += last_length;
            ++last;
        } else if (n != (last & 0xFF)) {
            return out + "<sequence>";
        }
        last_length = length;
        std::string expected = at < source.size() ? source.substr(at, length) : "";
        expected.resize(length, '\0');
        if (data != expected) return out + "<data>";
        out += std::to_string(n) + "/" + std::to_string(length);
        i += length + 5;
    }
    return out;
}

TEST_F(Xmodem, Crc16OfKnownData) {
    // The check value of "123456789" for this CRC.
    const unsigned char digits[] = "123456789";
    // The length of 9 leaves out the zero byte that ends the literal.
    EXPECT_EQ(xmodem_crc16(digits, 9), 0x31C3);
    unsigned char abc[1024] = {'a', 'b', 'c'};
    scripted::clear_written();
    xmodem_send_block_sized(2, abc, 1024, true);
    const std::string w = scripted::written();
    // Three header bytes, 1024 data bytes and two CRC bytes make 1029.
    ASSERT_EQ(w.size(), 1029u);
    EXPECT_EQ(w, crc_frame(2, "abc", 1024));
}

// Blocks wait before they go only on a serial link whose device is a pty.
TEST(XmodemPtyLink, OnlyASerialLinkOnAPty) {
    // The terminal side can be opened only after grantpt and unlockpt. The master stays open until
    // the end of the test because the device name goes away with it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The name is copied at once, since ptsname returns a buffer that a later call may overwrite.
    const std::string slave = ptsname(master);
    const std::filesystem::path link = std::filesystem::temp_directory_path() /
                                       ("xmodem-pty-link-" + std::to_string(getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(slave, link);
    const struct {
        std::string name;
        // Both parts of the name decide: the device has to be a pty, also when reached through a
        // symbolic link, and the text before it has to name a serial link. The same device after
        // "telnet to " gives false, and so does a path that does not exist.
        bool pty;
    } cases[] = {
        {"serial on " + slave, true},
        {"serial on " + link.string(), true},   // a link to a pty, as socat makes
        {"serial on /dev/null", false},
        {"serial on " + link.string() + "-missing", false},
        {"serial on ", false},
        {"telnet to " + slave, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(xmodem_pty_link(c.name.c_str()), c.pty) << c.name;
    std::filesystem::remove(link);
    close(master);
}

// The first request decides the form for the whole send: C gives CRC blocks and NAK gives checksum
// blocks, which are 128 bytes long even when 1024 is set. With 1024 set, 2100 bytes leave a tail
// of 52, which goes in a 128-byte block, while 1300 bytes leave 276, which takes a full 1024-byte
// block filled with zeros.
TEST_F(Xmodem, SenderAnswersTheCrcRequest) {
    struct Case {
        const char* label;
        int length;       // xmodem_send_length
        size_t size;
        std::string answers;
        const char* trace;
        int result;
    } cases[] = {
        {"C chooses CRC with 128-byte blocks", 128, 300, "C" + ACK + ACK + ACK + ACK, "1/128 2/128 3/128 E", 0},
        {"1K blocks, the short tail in a 128-byte block", 1024, 2100, "C" + ACK + ACK + ACK + ACK,
         "1/1024 2/1024 3/128 E", 0},
        {"a tail above 128 bytes fills a 1K block", 1024, 1300, "C" + ACK + ACK + ACK, "1/1024 2/1024 E", 0},
        {"NAK keeps the checksum form even with 1K", 1024, 200, NAK + ACK + ACK + ACK, "checksum", 0},
        {"a second C before the first ACK repeats block 1", 1024, 1024, "CC" + ACK + ACK, "1/1024 1/1024 E", 0},
        {"NAK repeats a 1K block", 1024, 2048, "C" + NAK + ACK + ACK + ACK, "1/1024 1/1024 2/1024 E", 0},
        {"empty file", 1024, 0, "C" + ACK, "E", 0},
        {"CAN CAN while waiting for the request", 128, 10, std::string(2, '\x18'), "", 1},
        {"CAN CAN after EOT", 128, 10, "C" + ACK + std::string(2, '\x18'), "1/128 E", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = pattern(c.size);
        write_file("x.bin", source);
        queue_flush();
        scripted::clear_written();
        feed(c.answers);
        xmodem_send_length = c.length;
        EXPECT_EQ(xmodem_send("x.bin"), c.result);
        // The word is a marker and not a trace: checksum blocks have one check byte instead of
        // two, so they have to be read with trace. The 200 bytes make two such blocks.
        if (std::string(c.trace) == "checksum")
            EXPECT_EQ(trace(scripted::written(), source), "1 2 E");
        else
            EXPECT_EQ(crc_trace(scripted::written(), source), c.trace);
    }
}

TEST_F(Xmodem, ReceiverAsksForCrcThenFallsBack) {
    // The fixture sets this to 0 for the checksum tests; here the receiver sends C up to three
    // times before it turns to NAK.
    xmodem_crc_tries = 3;
    const std::string a = block_data(0), b = block_data(1), big = pattern(1024);
    const std::string C = "C";
    // Three empty replies leave each C without an answer, and the NAK that follows draws a
    // checksum block. The case after it expects C first again, so the fall-back must last for one
    // receive only. A checksum block in CRC form is one byte short of the 133 expected. After CAN
    // CAN the receiver writes nothing more, hence only C and one ACK.
    ReceiveCase cases[] = {
        {"CRC blocks of both sizes", {{crc_frame(1, big, 1024)}, {crc_frame(2, a, 128)}, {EOT}}, big + a,
         C + ACK + ACK + ACK, 0},
        {"a bad CRC is refused", {{corrupt(crc_frame(1, a, 128), 100, 2)}, {crc_frame(1, a, 128)}, {EOT}}, a,
         C + C + ACK + ACK, 0},
        {"a checksum block is refused in CRC form", {{frame(1, a)}, {crc_frame(1, a, 128)}, {EOT}}, a,
         C + C + ACK + ACK, 0},
        {"silence after three C: NAK and the checksum form", {{""}, {""}, {""}, {frame(1, a)}, {frame(2, b)}, {EOT}},
         a + b, C + C + C + NAK + ACK + ACK + ACK, 0},
        {"an answer to the second C", {{""}, {crc_frame(1, a, 128)}, {EOT}}, a, C + C + ACK + ACK, 0},
        {"CAN CAN ends the receive", {{crc_frame(1, a, 128)}, {std::string(2, '\x18')}}, "", C + ACK, 1},
    };
    for (const ReceiveCase& rc : cases) {
        SCOPED_TRACE(rc.label);
        queue_flush();
        fs::remove("in.bin");
        peer::install(rc.replies);
        EXPECT_EQ(xmodem_receive("in.bin"), rc.result);
        if (rc.result == 0)
            EXPECT_EQ(read_file("in.bin"), rc.file);
        else
            EXPECT_FALSE(fs::exists("in.bin"));
        EXPECT_EQ(peer::written, rc.written);
    }
}

}  // namespace
