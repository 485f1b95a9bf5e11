// Kermit send and receive machines against a scripted peer that answers
// through the receive queue: retries, repeats, aborts and the files on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/directory.h"
#include "commands/message_line.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "tests/unit/kermit_peer.h"
#include "tests/unit/support.h"
#include "transfer/byte_reader.h"
#include "transfer/kermit.h"
#include "transfer/kermit_packet.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {

constexpr int message_row = 24;
constexpr unsigned char escape_key = 0x1D;

// Covers control bytes, the prefix characters themselves and bytes with bit 7 set, which Kermit's
// packet encoding has to carry unchanged.
std::string all_byte_values(int rounds) {
    std::string s;
    for (int r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

std::string long_runs() {
    // The runs are longer than one Kermit repeat count can express (94 at most), so each must be
    // split into several. They cover a plain letter, NUL, 0xFF, the prefix character "#" and a
    // control byte; the lone x is a run of one between them.
    return std::string(3000, 'A') + std::string(500, '\0') + std::string(700, '\xFF') + "x" +
           std::string(1000, '#') + std::string(300, '\r');
}

// Gives the packet order as a string, for example "SFDZB" for one small file, which makes
// sequences easy to compare.
std::string types_of(const std::vector<peer::Packet>& packets) {
    std::string s;
    for (const peer::Packet& p : packets) s += p.type;
    return s;
}

// The receiving side of a transfer dorvik sends: acknowledges in order,
// acknowledges a repeat of the previous packet again without using it.
struct ReceivingPeer {
    struct File {
        std::string name;
        std::string content;
    };
    std::vector<File> files;
    // The sequence number wanted next, modulo 64. The index below counts packets as they arrive,
    // repeats included, so the two drift apart once something is sent again.
    int expected = 0;
    int index = 0;
    bool ended = false;
    // Replaces the answer to dorvik's packet number `index` (from 0); the
    // packet itself has been taken as usual.
    std::function<std::optional<std::string>(const peer::Packet&, int index)> answer;

    // The packet goes through take() before the hook is asked, so a replaced answer looks like an
    // answer damaged or lost on the way back, not like a lost packet. A hook that returns nullopt
    // keeps the normal answer; an empty string means silence.
    std::string operator()(const peer::Packet& p) {
        int i = index++;
        std::string normal = take(p);
        if (answer) {
            std::optional<std::string> a = answer(p, i);
            if (a) return *a;
        }
        return normal;
    }

    std::string take(const peer::Packet& p) {
        if (p.type == 'E') return "";
        // Adding 63 modulo 64 is one step back, so with 0 expected the previous number is 63. A
        // repeat is acknowledged without storing its data again, and a repeated S gets the
        // parameters once more, as the sender may have missed them.
        if (p.seq == (expected + 63) % 64)
            return peer::build('Y', p.seq, p.type == 'S' ? peer::init_data() : "");
        if (p.seq != expected) return peer::build('N', expected, "");
        std::string ack_data;
        switch (p.type) {
        case 'S': ack_data = peer::init_data(); break;
        case 'F': files.push_back({peer::decode(p.data), ""}); break;
        // Data goes to the file opened last, so an F must have come before any D; files.back() on
        // an empty list is undefined.
        case 'D': files.back().content += peer::decode(p.data); break;
        case 'B': ended = true; break;
        default: break;
        }
        expected = (expected + 1) % 64;
        return peer::build('Y', p.seq, ack_data);
    }
};

// The sending side of a transfer dorvik receives: a list of packets, each sent
// again on a NAK and followed by the next on its ACK.
struct SendingPeer {
    std::vector<peer::Packet> script;
    // The script entry that has been sent and waits for its ACK. seq below is separate: it is the
    // number the next added packet will get.
    size_t current = 0;
    int seq = 0;
    std::function<std::optional<std::string>(const peer::Packet&, size_t current)> answer;

    // Numbers are given in the order of adding and wrap after 63. A test may later overwrite an
    // entry in place without disturbing the numbers of the others.
    void add(char type, const std::string& data) {
        peer::Packet p;
        p.type = type;
        p.seq = seq;
        p.data = data;
        script.push_back(p);
        seq = (seq + 1) % 64;
    }
    // The content is cut into chunks before encoding, so packet counts follow from the raw size:
    // 80 bytes give two D packets, 100 give three. Empty content gives none, and the file is F
    // then Z. Tests that address script entries by index depend on this.
    void add_file(const std::string& name, const std::string& content, size_t chunk = 40) {
        add('F', peer::encode(name));
        for (size_t at = 0; at < content.size(); at += chunk)
            add('D', peer::encode(content.substr(at, chunk)));
        add('Z', "");
    }
    // Built anew from the script at each call, so changes a test makes to an entry after adding it
    // are what goes out.
    std::string packet(size_t i) const { return peer::build(script[i].type, script[i].seq, script[i].data); }
    // The sender speaks first. The S has to be in the queue before kermit_receive runs, as
    // operator() is reached only in answer to a packet from dorvik.
    void start() { peer::deliver(packet(0)); }

    std::string operator()(const peer::Packet& p) {
        // The hook sees the state before this packet counts: current is still the entry being
        // acknowledged. Returning packet(current) from it therefore acts as a lost ACK, since
        // current does not advance.
        if (answer) {
            std::optional<std::string> a = answer(p, current);
            if (a) return *a;
        }
        // The bound on current has to be tested before script[current] is read below. After the
        // ACK of the last packet there is nothing more to send.
        if (p.type == 'E' || current >= script.size()) return "";
        if (p.type == 'Y' && p.seq == script[current].seq) {
            ++current;
            return current < script.size() ? packet(current) : "";
        }
        // A NAK, or an ACK for another number, brings the waiting packet again.
        return packet(current);
    }
};

class KermitMachine : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        // The queue, the packet reader, the limits and the list of names are global and outlive a
        // transfer, so each test puts them back to their starting state.
        queue_init();
        queue_flush();
        kermit_reader_clear();
        kermit_limits_reset();
        kermit_clear_send_names();
        peer::reset();
        // The reader gets its bytes from the scripted peer's queue for the length of a test;
        // TearDown puts the ordinary source back.
        byte_reader_source = peer::poll_queue;
        home = fs::current_path();
        // Seed and test name keep the directories of different tests apart. The tests run one
        // level down, in "work", so that a name which climbs with ".." would leave its file in
        // dir, where it can be found.
        dir = fs::temp_directory_path() / ("kermit_machines_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
        fs::current_path(dir / "work");
    }
    void TearDown() override {
        byte_reader_source = queue_get;
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        // Leaves the test directory before deleting it, so that the process does not stand in a
        // directory that is gone.
        fs::current_path(home);
        fs::remove_all(dir);
    }

    // The pointers refer to the strings in names, which live until kermit_send has returned.
    int send(const std::vector<std::string>& names) {
        std::vector<const char*> p;
        for (const std::string& n : names) p.push_back(n.c_str());
        kermit_set_send_names(p.data(), static_cast<int>(p.size()));
        return kermit_send();
    }

    static std::string last_error_text() {
        // Searched from the end, to find the latest E. The text returned when there is none makes
        // the comparison fail with a readable message.
        for (auto it = peer::seen.rbegin(); it != peer::seen.rend(); ++it)
            if (it->type == 'E') return it->data;
        return "(no E packet)";
    }

    static std::pair<int, int> last_beep() {
        auto log = memconsole::beep_log();
        // The tests expect {880, 50} after a transfer that succeeds and {440, 50} after one that
        // fails; {0, 0} stands for no beep at all.
        return log.empty() ? std::pair<int, int>{0, 0} : log.back();
    }

    fs::path home;
    fs::path dir;
};

// --- sending -------------------------------------------------------------------

TEST_F(KermitMachine, SendsEveryFileWholeThenOneBreak) {
    fs::create_directories("sub");
    const std::string binary = all_byte_values(4);
    const std::string runs = long_runs();
    write_file("sub/all.bin", binary);
    write_file("runs.bin", runs);
    write_file("empty.txt", "");
    ReceivingPeer host;
    // std::ref matters: a std::function would otherwise hold a copy of the peer, and the files it
    // collects would not show up in host.
    peer::respond = std::ref(host);

    ASSERT_EQ(send({"sub/all.bin", "runs.bin", "empty.txt"}), 1);

    ASSERT_EQ(host.files.size(), 3u);
    EXPECT_EQ(host.files[0].name, "all.bin") << "the F packet carries the plain name";
    // Compared with EXPECT_TRUE, so a mismatch does not print the whole binary content.
    EXPECT_TRUE(host.files[0].content == binary);
    EXPECT_EQ(host.files[1].name, "runs.bin");
    EXPECT_TRUE(host.files[1].content == runs);
    EXPECT_EQ(host.files[2].name, "empty.txt");
    EXPECT_EQ(host.files[2].content, "");
    EXPECT_TRUE(host.ended);
    std::string types = types_of(peer::seen);
    EXPECT_EQ(types.front(), 'S');
    EXPECT_EQ(types.substr(types.size() - 3), "FZB") << "an empty file is F then Z";
    for (const peer::Packet& p : peer::seen) EXPECT_TRUE(p.check_ok);
    // The packet count is that of the last file. An empty file has no D packets, so it shows 0
    // although the files before it needed many.
    EXPECT_EQ(std::string(progress_line()), "Sending    <empty.txt   > Packets <       0> Complete");
    EXPECT_EQ(last_beep(), (std::pair<int, int>{880, 50}));
}

TEST_F(KermitMachine, SenderRecoversFromLostAndOddAnswers) {
    struct Case {
        const char* what;
        int packet;          // dorvik's packet whose answer is replaced (0 is the S)
        std::string answer;  // "" drops it
        char resent;         // the type sent once more because of it, 0 if none
    };
    // Packet 0 is the S, 1 the F, and 2 and 3 the first D packets. A NAK for 3 in answer to packet
    // 2 says that the peer already waits for 3, so 2 has arrived and nothing is repeated. The same
    // reasoning must not be used on the S, whose ACK carries parameters the sender needs.
    const Case cases[] = {
        {"lost ACK of a data packet", 3, "", 'D'},
        {"lost ACK of the Send-Init", 0, "", 'S'},
        {"NAK for the next packet acknowledges", 2, peer::build('N', 3, ""), 0},
        {"NAK never acknowledges the Send-Init", 0, peer::build('N', 1, ""), 'S'},
        {"ACK with another number is ignored", 2, peer::build('Y', 40, ""), 'D'},
        {"garbled ACK", 1, "\x01# Y?\r", 'F'},
    };
    const std::string content = all_byte_values(1);
    write_file("a.bin", content);
    // How many D packets the content takes depends on the encoding, so it is measured in an
    // undisturbed run and not written down as a number.
    int baseline_d = 0;
    {
        ReceivingPeer host;
        peer::respond = std::ref(host);
        ASSERT_EQ(send({"a.bin"}), 1);
        baseline_d = peer::count('D');
    }
    for (const Case& c : cases) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        ReceivingPeer host;
        host.answer = [&](const peer::Packet&, int i) -> std::optional<std::string> {
            // The index counts repeats too, so it matches once. The repeated packet has a higher
            // index and gets the peer's normal answer, which lets the transfer go on.
            if (i != c.packet) return std::nullopt;
            return c.answer;
        };
        peer::respond = std::ref(host);
        ASSERT_EQ(send({"a.bin"}), 1) << c.what;
        ASSERT_EQ(host.files.size(), 1u) << c.what;
        EXPECT_TRUE(host.files[0].content == content) << c.what;
        // The comparison adds one to the undisturbed count where a D is expected again. The file
        // compared above shows that the repeat was not stored twice.
        int expected_d = baseline_d + (c.resent == 'D');
        EXPECT_EQ(peer::count('D'), expected_d) << c.what;
        EXPECT_EQ(peer::count('S'), 1 + (c.resent == 'S')) << c.what;
        EXPECT_EQ(peer::count('F'), 1 + (c.resent == 'F')) << c.what;
    }
}

TEST_F(KermitMachine, SilentReceiverFailsAfter101Attempts) {
    write_file("a.txt", "hello");
    peer::respond = [](const peer::Packet&) { return std::string(); };

    EXPECT_EQ(send({"a.txt"}), 0);

    // The first attempt and 100 retries.
    EXPECT_EQ(peer::count('S'), 101);
    EXPECT_EQ(peer::empty_polls, 101 * 11) << "each attempt waits out one byte time-out";
    ASSERT_EQ(peer::seen.back().type, 'E');
    EXPECT_EQ(peer::seen.back().data, "too many retires");
    // No file has been opened yet, so the line still shows the initial state and its stars in
    // place of a name.
    EXPECT_EQ(std::string(progress_line()),
              "Initialize <*****       > Packets <       0> Failed by too many retires");
    EXPECT_NE(memconsole::console_output().find("\rFailed"), std::string::npos);
    EXPECT_EQ(last_beep(), (std::pair<int, int>{440, 50}));
}

TEST_F(KermitMachine, SenderStopsOnHostErrorAndStrangePackets) {
    struct Case {
        const char* what;
        int packet;
        std::string answer;
        const char* reason;
        const char* host_line;   // message line when dorvik sends its E
    };
    // The reason dorvik sends back is its own wording, while the host's text goes to the message
    // line. There an escape byte from the host has to become "?", or it could act on the screen as
    // a control sequence.
    const Case cases[] = {
        {"host error on the file header", 1, peer::build('E', 1, "disk full"), "error packet",
         "Host Abort by disk full"},
        {"host error text with control bytes", 2, peer::build('E', 2, "bad\x1b[2Jend"), "error packet",
         "Host Abort by bad?[2Jend"},
        {"unknown packet type", 0, peer::build('Q', 0, ""), "unknown packet", nullptr},
    };
    write_file("a.bin", all_byte_values(1));
    for (const Case& c : cases) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        ReceivingPeer host;
        host.answer = [&](const peer::Packet&, int i) -> std::optional<std::string> {
            if (i == c.packet) return c.answer;
            return std::nullopt;
        };
        std::string row_at_error;
        peer::respond = [&](const peer::Packet& p) {
            // The row is read at the moment the E goes out. After kermit_send returns, something
            // else may stand there.
            if (p.type == 'E') row_at_error = memconsole::row_text(message_row);
            return host(p);
        };
        EXPECT_EQ(send({"a.bin"}), 0) << c.what;
        EXPECT_EQ(last_error_text(), c.reason) << c.what;
        if (c.host_line != nullptr) {
            EXPECT_EQ(row_at_error.substr(0, std::strlen(c.host_line)), c.host_line) << c.what;
        }
        std::string line = progress_line();
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.reason)), c.reason) << c.what;
    }
}

TEST_F(KermitMachine, FileThatCannotBeReadFailsBeforeItsHeader) {
    fs::create_directories("adir");
    // One name does not exist, and the other exists but is a directory. Both must fail before an F
    // is sent, so that the host does not create a file for them.
    for (const char* name : {"missing.txt", "adir"}) {
        peer::reset();
        ReceivingPeer host;
        peer::respond = std::ref(host);
        EXPECT_EQ(send({name}), 0) << name;
        EXPECT_EQ(peer::count('F'), 0) << name;
        EXPECT_EQ(last_error_text(), "File Open Error") << name;
    }
}

TEST_F(KermitMachine, EscapeWhileSendingSendsUserAbort) {
    write_file("b.dat", all_byte_values(2));
    ReceivingPeer host;
    peer::respond = [&](const peer::Packet& p) {
        // The packet being answered is already in the count, so the key arrives with the second D.
        // Its ACK is still handled and counted, which gives the 2 on the progress line, but no
        // third D follows.
        if (p.type == 'D' && peer::count('D') == 2) memconsole::push_key(escape_key);
        return host(p);
    };
    EXPECT_EQ(send({"b.dat"}), 0);
    ASSERT_EQ(peer::seen.back().type, 'E');
    EXPECT_EQ(peer::seen.back().data, "User Abort");
    EXPECT_EQ(peer::count('D'), 2);
    EXPECT_EQ(std::string(progress_line()),
              "Sending    <b.dat       > Packets <       2> Failed by User Abort");
}

// --- receiving -----------------------------------------------------------------

TEST_F(KermitMachine, ReceivesFilesUnderTheirPlainNames) {
    struct Sent {
        const char* name;
        const char* created;
        std::string content;
    };
    // Both kinds of slash and a drive letter are cut off, whatever the system the tests run on
    // uses itself.
    const Sent sent[] = {
        {"..\\x.dat", "x.dat", all_byte_values(4)},
        {"C:\\y.dat", "y.dat", long_runs()},
        {"../../etc/z.txt", "z.txt", "line\r\n"},
        {"/abs/empty", "empty", ""},
    };
    SendingPeer host;
    host.add('S', peer::init_data());
    for (const Sent& s : sent) host.add_file(s.name, s.content);
    host.add('B', "");
    peer::respond = std::ref(host);
    host.start();

    ASSERT_EQ(kermit_receive(), 1);

    for (const Sent& s : sent) {
        ASSERT_TRUE(fs::exists(s.created)) << s.name;
        EXPECT_TRUE(read_file(s.created) == s.content) << s.name;
    }
    // dir is the parent of the working directory, the place "..\x.dat" would lead to if its dots
    // were followed.
    EXPECT_FALSE(fs::exists(dir / "x.dat")) << "nothing is written outside the current directory";
    EXPECT_EQ(types_of(peer::seen).back(), 'Y');
    EXPECT_EQ(last_beep(), (std::pair<int, int>{880, 50}));
    EXPECT_EQ(std::string(progress_line()), "Receiving  <empty       > Packets <       0> Complete");
}

TEST_F(KermitMachine, UnusableReceivedNamesAreRefused) {
    // "dir/" and "C:" have nothing left after the last separator, and the others end in a name
    // that means a directory. None can be created as a file, so the transfer stops at the F.
    for (const char* name : {"..", ".", "dir/", "C:", "a\\.."}) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        SendingPeer host;
        host.add('S', peer::init_data());
        host.add_file(name, "data");
        host.add('B', "");
        peer::respond = std::ref(host);
        host.start();
        EXPECT_EQ(kermit_receive(), 0) << name;
        EXPECT_EQ(last_error_text(), "File Open Error") << name;
        EXPECT_TRUE(fs::is_empty(".")) << name;
    }
}

TEST_F(KermitMachine, LongReceivedNameIsCutTo63) {
    std::string name(80, 'n');
    SendingPeer host;
    host.add('S', peer::init_data());
    host.add_file(name, "data");
    host.add('B', "");
    peer::respond = std::ref(host);
    host.start();
    ASSERT_EQ(kermit_receive(), 1);
    EXPECT_EQ(read_file(std::string(63, 'n')), "data");
}

// The name a peer sends: the whole of it decoded, in the locale's code (a
// Shift-JIS name converted, a UTF-8 name kept), then its last part, held to
// 63 bytes without cutting a character. The progress line shows it in the
// console's code.
TEST_F(KermitMachine, ReceivedNamesAreTheirLastPartInTheLocalesCode) {
    // 漢 travels unprefixed (E6 BC A2), so 30 of them fit one F packet.
    std::string kanji30, kanji20, kanji15_sjis;
    // Each of these characters is 3 bytes in UTF-8 and 2 in Shift-JIS. An x and 20 of them make 61
    // bytes; a 21st would make 64, past the limit of 63, so the name ends at 61. On the progress
    // line the field holds 31 bytes, which is the x and 15 characters.
    for (int i = 0; i < 30; ++i) kanji30 += "漢";
    for (int i = 0; i < 20; ++i) kanji20 += "漢";
    for (int i = 0; i < 15; ++i) kanji15_sjis += "\x8a\xbf";
    struct Case {
        const char* what;
        std::string sent;
        std::string created;
        std::string shown;   // the start of the progress line's name field
    };
    // In the second case 62 letters and the slash are exactly 63 bytes, so cutting to 63 before
    // taking the last part would leave an empty name. In the backslash case the bytes 95 5C are
    // one character, so the name must be converted before it is split; the first backslash is a
    // real separator and the 5C is not.
    const Case cases[] = {
        {"a long relative path", "a_directory_name_long_enough_to_pass_sixty_three_characters_0123456789/sub/report.bin",
         "report.bin", "report.bin"},
        {"a path cut just after a slash once", std::string(62, 'd') + "/x.dat", "x.dat", "x.dat"},
        {"a long last part is cut to 63", "dir/" + std::string(80, 'n'), std::string(63, 'n'), std::string(31, 'n')},
        {"a Shift-JIS name", "\x93\xfa\x96\x7b\x8c\xea.txt", "日本語.txt", "\x93\xfa\x96\x7b\x8c\xea.txt"},
        {"a Shift-JIS trail byte that looks like a backslash", "d\\\x95\x5c.txt", "表.txt", "\x95\x5c.txt"},
        {"a UTF-8 name", "日本語.txt", "日本語.txt", "\x93\xfa\x96\x7b\x8c\xea.txt"},
        {"a long UTF-8 name is cut where a character ends", "x" + kanji30, "x" + kanji20, "x" + kanji15_sjis},
    };
    for (const Case& c : cases) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        // Empties the directory, as the check below counts one file per case.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        SendingPeer host;
        host.add('S', peer::init_data());
        host.add_file(c.sent, "data");
        host.add('B', "");
        std::string progress_at_data;
        peer::respond = [&](const peer::Packet& p) {
            // The peer has not advanced yet, so its current entry is the one being acknowledged.
            // The line is taken at the ACK of the D, while the file is still being received.
            if (p.type == 'Y' && host.current < host.script.size() && host.script[host.current].type == 'D')
                progress_at_data = progress_line();
            return host(p);
        };
        host.start();
        EXPECT_EQ(kermit_receive(), 1) << c.what << ": " << kermit_reason;
        EXPECT_EQ(read_file(c.created), "data") << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1) << c.what;
        const std::string field = "Receiving  <" + c.shown;
        EXPECT_EQ(progress_at_data.substr(0, field.size() + 1).substr(0, field.size()), field) << c.what;
        // The character after the name must be padding or the closing bracket. Without this check
        // a longer name that merely starts with the expected text would pass.
        const char after = progress_at_data.size() > field.size() ? progress_at_data[field.size()] : 0;
        EXPECT_TRUE(after == ' ' || after == '>') << c.what << ": " << progress_at_data;
    }
}

// A file received replaces one of its name only once it is complete, before
// its end-of-file is acknowledged; a file that fails leaves the old one as it
// was and leaves no temporary file.
TEST_F(KermitMachine, ReceivedFileReplacesAnOldOneOnlyWhenComplete) {
    struct Case {
        const char* what;
        bool host_error;   // instead of two.txt's second data packet
        bool escape;       // typed once two.txt's first data packet is in
        int result;
    };
    const Case cases[] = {
        {"both complete", false, false, 1},
        {"host error in the second file", true, false, 0},
        {"escape in the second file", false, true, 0},
    };
    // 100 bytes make three D packets of 40, 40 and 20 bytes, so a transfer can be stopped in the
    // middle of a file.
    const std::string one = std::string(100, '1'), two = std::string(100, '2');
    for (const Case& c : cases) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        write_file("one.txt", "old one\n");
        write_file("two.txt", "old two\n");
        SendingPeer host;
        host.add('S', peer::init_data());
        host.add_file("one.txt", one);
        // The entries are S at 0, F at 1, D at 2 to 4 and Z at 5. After adding two.txt its F is 6
        // and its D packets are 7 to 9, so one_z + 3 is its second D; the assertion below holds
        // this layout in place.
        const size_t one_z = host.script.size() - 1;
        host.add_file("two.txt", two);
        host.add('B', "");
        const size_t two_d2 = one_z + 3;
        ASSERT_EQ(host.script[two_d2].type, 'D');
        // The E takes over the sequence number of the D it replaces, so it fails the transfer as a
        // host error and not as a number out of order.
        if (c.host_error) host.script[two_d2] = {'E', host.script[two_d2].seq, "stopped", false};
        std::string one_at_its_ack;
        std::string two_while_receiving;
        peer::respond = [&](const peer::Packet& p) {
            // Runs before host(p) sends anything further, so it sees the disk as it is when the
            // ACK leaves. The script is shorter than 64 packets, so a sequence number identifies
            // one entry.
            if (p.type == 'Y' && p.seq == host.script[one_z].seq && one_at_its_ack.empty())
                one_at_its_ack = read_file("one.txt");
            if (p.type == 'Y' && p.seq == host.script[two_d2 - 1].seq) {
                // The first part of the new content has arrived, yet the name must still lead to
                // the old file.
                two_while_receiving = read_file("two.txt");
                if (c.escape) memconsole::push_key(escape_key);
            }
            return host(p);
        };
        host.start();
        EXPECT_EQ(kermit_receive(), c.result) << c.what;
        EXPECT_TRUE(one_at_its_ack == one) << c.what << ": renamed before the ACK of its Z";
        EXPECT_EQ(two_while_receiving, "old two\n") << c.what;
        EXPECT_TRUE(read_file("one.txt") == one) << c.what;
        EXPECT_TRUE(read_file("two.txt") == (c.result == 1 ? two : "old two\n")) << c.what;
        // A temporary file left behind would be a third entry.
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2) << c.what;
    }
}

// The acknowledgement of packet 63 is lost: the sender repeats it after the
// sequence has wrapped to 0, and it must be answered as the previous packet.
TEST_F(KermitMachine, LostAckAtTheSequenceWrapIsARepeat) {
    struct Case {
        const char* what;
        std::vector<size_t> data_packets;   // per file, of 40 bytes each
        char type_at_63;
    };
    // Packet 0 is the S, 1 the first F; each file then takes its D packets
    // and a Z.
    const Case cases[] = {
        {"data packet 63", {80}, 'D'},
        {"file header 63", {60, 2}, 'F'},
        {"end of file 63", {61, 1}, 'Z'},
    };
    for (const Case& c : cases) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        SendingPeer host;
        host.add('S', peer::init_data());
        std::vector<std::string> contents;
        for (size_t i = 0; i < c.data_packets.size(); ++i) {
            std::string content;
            // The letters repeat after 26 bytes, which does not divide the packet size of 40, so
            // neighbouring packets differ and a lost, doubled or swapped one shows. Adding i makes
            // the two files differ as well.
            for (size_t k = 0; k < c.data_packets[i] * 40; ++k) content += static_cast<char>('a' + (k * 7 + i) % 26);
            contents.push_back(content);
            host.add_file("f" + std::to_string(i), content);
        }
        host.add('B', "");
        ASSERT_GT(host.script.size(), 64u) << c.what;
        ASSERT_EQ(host.script[63].type, c.type_at_63) << c.what;
        bool lost = false;
        host.answer = [&](const peer::Packet& p, size_t current) -> std::optional<std::string> {
            // Sending entry 63 again without advancing makes the host act as if the ACK had not
            // come. The receiver already expects 0, so it has to see 63 as the number before 0 and
            // answer it without using its content.
            if (!lost && current == 63 && p.type == 'Y' && p.seq == 63) {
                lost = true;
                return host.packet(63);
            }
            return std::nullopt;
        };
        peer::respond = std::ref(host);
        host.start();
        EXPECT_EQ(kermit_receive(), 1) << c.what << ": " << kermit_reason;
        EXPECT_TRUE(lost) << c.what;
        for (size_t i = 0; i < contents.size(); ++i)
            EXPECT_TRUE(read_file("f" + std::to_string(i)) == contents[i]) << c.what << " f" << i;
        int acks_of_63 = 0;
        for (const peer::Packet& p : peer::seen) acks_of_63 += p.type == 'Y' && p.seq == 63;
        // One ACK for the packet and one for its repeat.
        EXPECT_EQ(acks_of_63, 2) << c.what;
    }
}

TEST_F(KermitMachine, RepeatedDataPacketIsAnsweredAgainButWrittenOnce) {
    const std::string content = all_byte_values(2);
    SendingPeer host;
    host.add('S', peer::init_data());
    host.add_file("r.bin", content);
    host.add('B', "");
    bool lost = false;
    host.answer = [&](const peer::Packet& p, size_t current) -> std::optional<std::string> {
        // The ACK of the second data packet (script entry 3) goes missing once:
        // the host sends that packet again.
        if (!lost && p.type == 'Y' && current == 3 && p.seq == host.script[3].seq) {
            lost = true;
            return host.packet(3);
        }
        return std::nullopt;
    };
    peer::respond = std::ref(host);
    host.start();

    ASSERT_EQ(kermit_receive(), 1);
    EXPECT_TRUE(lost);
    // A repeat written a second time would make the file longer than the content.
    EXPECT_TRUE(read_file("r.bin") == content);
    int acks_of_3 = 0;
    for (const peer::Packet& p : peer::seen) acks_of_3 += p.type == 'Y' && p.seq == host.script[3].seq;
    EXPECT_EQ(acks_of_3, 2);
}

TEST_F(KermitMachine, BreakRightAfterSendInitEndsWithNoFile) {
    SendingPeer host;
    host.add('S', peer::init_data());
    host.add('B', "");
    peer::respond = std::ref(host);
    host.start();
    // A break is accepted where the first file header could come; a transfer of no files counts as
    // a success and leaves the progress line at its first state.
    ASSERT_EQ(kermit_receive(), 1);
    EXPECT_TRUE(fs::is_empty("."));
    EXPECT_EQ(std::string(progress_line()), "Initialize <*****       > Packets <       0> ");
    // The answer to the Send-Init carries this side's parameters.
    ASSERT_GE(peer::seen.size(), 1u);
    EXPECT_EQ(peer::seen[0].type, 'Y');
    EXPECT_EQ(peer::seen[0].data, "p> @-#");
}

TEST_F(KermitMachine, SlowPacketDoublesTheRetryLimitForLaterTransfers) {
    struct Case {
        int silent_attempts;
        int retry_limit;
        int repeat_limit;
    };
    // The two cases lie on either side of the threshold: 49 unanswered attempts leave the limit of
    // 100 as it is, and 50, half of it, double it to 200. The limit on repeats must not follow.
    const Case cases[] = {{49, 100, 100}, {50, 200, 100}};
    for (const Case& c : cases) {
        kermit_limits_reset();
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        SendingPeer host;
        host.add('S', peer::init_data());
        host.add('B', "");
        host.answer = [&](const peer::Packet& p, size_t current) -> std::optional<std::string> {
            // The host stays silent to the first NAKs and delivers its S on the one whose count
            // matches. After that current is no longer 0, and the normal answers take over.
            if (current == 0 && p.type == 'N')
                return peer::count('N') == c.silent_attempts ? host.packet(0) : "";
            return std::nullopt;
        };
        peer::respond = std::ref(host);
        if (c.silent_attempts == 0) host.start();
        ASSERT_EQ(kermit_receive(), 1) << c.silent_attempts;
        EXPECT_EQ(kermit_retry_limit, c.retry_limit) << c.silent_attempts;
        EXPECT_EQ(kermit_repeat_limit, c.repeat_limit) << c.silent_attempts;
    }
    // The grown limit holds for the next transfer: a silent host now gets 201.
    peer::reset();
    // The limits are deliberately not reset here. The last case left 200, so the count is the
    // first attempt and 200 retries.
    peer::respond = [](const peer::Packet&) { return std::string(); };
    EXPECT_EQ(kermit_receive(), 0);
    EXPECT_EQ(peer::count('N'), 201);
    EXPECT_EQ(last_error_text(), "too many retires");
}

TEST_F(KermitMachine, SilentSenderFailsAfter101Naks) {
    peer::respond = [](const peer::Packet&) { return std::string(); };
    EXPECT_EQ(kermit_receive(), 0);
    EXPECT_EQ(peer::count('N'), 101);
    // A receiver that hears nothing asks again with NAKs and gives up with one E; no other packet
    // type may appear among them.
    EXPECT_EQ(types_of(peer::seen), std::string(101, 'N') + "E");
    EXPECT_EQ(last_error_text(), "too many retires");
    EXPECT_EQ(last_beep(), (std::pair<int, int>{440, 50}));
}

TEST_F(KermitMachine, ReceiverFailureReasons) {
    struct Case {
        const char* what;
        size_t at;              // script entry replaced
        char type;
        int seq;                // -1: the entry's own number
        std::string data;
        const char* reason;
    };
    // Script: 0 S, 1 F, 2 D, 3 D, 4 Z, 5 B.
    const Case cases[] = {
        {"host error before the Send-Init", 0, 'E', -1, "cancelled", "error packet"},
        {"host error instead of a file header", 1, 'E', -1, "cancelled", "error packet"},
        {"host error during the data", 3, 'E', -1, "cancelled", "Error from HOST"},
        {"file header out of sequence", 1, 'F', 5, peer::encode("f.txt"), "SEQ error"},
        {"break out of sequence", 5, 'B', 9, "", "SEQ error"},
        {"end of file out of sequence", 4, 'Z', 30, "", "SEQ error"},
        {"data two ahead", 3, 'D', 5, "xx", "SEQ error"},
        {"unknown packet while waiting for Send-Init", 0, 'Q', -1, "", "unknown packet"},
        {"attribute packet where a header belongs", 1, 'A', -1, "", "unknown packet"},
        {"second header without end of file", 3, 'F', -1, peer::encode("g.txt"), "SEQ error"},
    };
    for (const Case& c : cases) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        SendingPeer host;
        host.add('S', peer::init_data());
        host.add_file("f.txt", std::string(80, 'f'));
        host.add('B', "");
        ASSERT_EQ(host.script.size(), 6u);
        // Overwriting the entry in place keeps the rest of the script and its numbers, so each
        // case differs from a good transfer in one packet. The assertion above makes sure the 80
        // bytes gave two D packets, on which the indexes rely.
        host.script[c.at].type = c.type;
        if (c.seq >= 0) host.script[c.at].seq = c.seq;
        host.script[c.at].data = c.data;
        std::string row_at_error;
        peer::respond = [&](const peer::Packet& p) {
            if (p.type == 'E') row_at_error = memconsole::row_text(message_row);
            return host(p);
        };
        host.start();
        EXPECT_EQ(kermit_receive(), 0) << c.what;
        EXPECT_EQ(last_error_text(), c.reason) << c.what;
        if (c.type == 'E') {
            // 23 is the length of the expected text.
            EXPECT_EQ(row_at_error.substr(0, 23), "Host Abort by cancelled") << c.what;
        }
        std::string line = progress_line();
        // 10 is the length of "Failed by ", so the line must end with it and the reason.
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.reason) - 10), std::string("Failed by ") + c.reason)
            << c.what;
    }
}

TEST_F(KermitMachine, EndlessRepeatsRunOutOfAnswers) {
    struct Case {
        const char* what;
        size_t repeated;   // script entry sent again and again once acknowledged
        const char* reason;
        const char* kept;  // the file left on disk, nullptr for none
    };
    // Script: 0 S, 1 F, 2 D, 3 Z, 4 B.
    const Case cases[] = {
        {"Send-Init repeated in the header state", 0, "ACK lost", nullptr},
        {"file header repeated in the data state", 1, "ACK lost", nullptr},
        {"data packet repeated", 2, "too many retires", nullptr},
        {"end of file repeated", 3, "too many retires", "some data"},
    };
    for (const Case& c : cases) {
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        // Resets the limits too, as a retry limit raised by one case would change the count in the
        // next.
        kermit_limits_reset();
        SendingPeer host;
        host.add('S', peer::init_data());
        host.add_file("rep.bin", "some data");
        host.add('B', "");
        int answers = 0;
        host.answer = [&](const peer::Packet& p, size_t current) -> std::optional<std::string> {
            // Each ACK is counted and answered with the same entry. current does not advance, so
            // the host repeats it for as long as dorvik answers.
            if (current == c.repeated && p.type == 'Y' && p.seq == host.script[current].seq) {
                ++answers;
                return host.packet(current);
            }
            return std::nullopt;
        };
        peer::respond = std::ref(host);
        host.start();
        EXPECT_EQ(kermit_receive(), 0) << c.what;
        EXPECT_EQ(last_error_text(), c.reason) << c.what;
        // The first ACK, then one for every repeat up to the limit of 100,
        // counted from the one attempt the packet took.
        EXPECT_EQ(answers, 101) << c.what;
        if (c.kept != nullptr)
            EXPECT_EQ(read_file("rep.bin"), c.kept) << c.what << ": complete at its end of file";
        else
            EXPECT_TRUE(fs::is_empty(".")) << c.what << ": an incomplete file is not kept";
    }
}

TEST_F(KermitMachine, EscapeWhileReceivingSendsUserAbort) {
    SendingPeer host;
    host.add('S', peer::init_data());
    host.add_file("b.dat", std::string(1000, 'b'));
    host.add('B', "");
    memconsole::push_key('x');   // any other key is thrown away
    peer::respond = [&](const peer::Packet& p) {
        // S is 0, F is 1 and the D packets start at 2, so number 4 is the third of them. That
        // matches the 3 packets on the progress line.
        if (p.type == 'Y' && p.seq == 4) memconsole::push_key(escape_key);
        return host(p);
    };
    host.start();
    EXPECT_EQ(kermit_receive(), 0);
    ASSERT_EQ(peer::seen.back().type, 'E');
    EXPECT_EQ(peer::seen.back().data, "User Abort");
    EXPECT_EQ(std::string(progress_line()),
              "Receiving  <b.dat       > Packets <       3> Failed by User Abort");
    EXPECT_EQ(last_beep(), (std::pair<int, int>{440, 50}));
    EXPECT_TRUE(fs::is_empty(".")) << "the part received is removed";
}

TEST_F(KermitMachine, FullDiskFailsInsteadOfCompleting) {
    // On Linux, /dev/full refuses writes as if the disk had no room left, so the failure can be
    // had without filling a real one.
    fs::create_symlink("/dev/full", "full.bin");
    SendingPeer host;
    host.add('S', peer::init_data());
    host.add_file("full.bin", std::string(20000, 'z'));
    host.add('B', "");
    peer::respond = std::ref(host);
    host.start();
    EXPECT_EQ(kermit_receive(), 0);
    EXPECT_EQ(last_error_text(), "File Open Error");
    EXPECT_EQ(std::string(progress_line()).find("Complete"), std::string::npos);
    // The failure is reported to the host once, however late in the 500 data packets it is
    // noticed.
    EXPECT_EQ(peer::count('E'), 1);
}

// --- the send command ------------------------------------------------------------

TEST_F(KermitMachine, SendCommandSendsEveryWordsMatches) {
    write_file("a.txt", "alpha");
    write_file("x.c", "ex");
    write_file("y.c", "why");
    write_file("z.h", "zed");
    ReceivingPeer host;
    peer::respond = std::ref(host);
    // The word in the middle matches nothing and must be passed over without stopping the others.
    // "*.c" takes x.c and y.c and leaves z.h.
    memconsole::push_text("a.txt nothing*.q *.c\r");
    memconsole::push_key(' ');   // for the wait after the transfer
    kermit_send_command();

    std::vector<std::string> names;
    for (const auto& f : host.files) names.push_back(f.name);
    // Sorting starts at the second name: the order in which a directory lists its matches is not
    // fixed, but a.txt was typed first and must be sent first.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "x.c", "y.c"}));
    EXPECT_EQ(types_of(peer::seen).back(), 'B');
    EXPECT_EQ(peer::count('B'), 1);
    // The space was used up by the wait after the transfer, and no typed key was lost or left
    // over.
    EXPECT_EQ(memconsole::keys_left(), 0u);

    // The line was split in place: Enter on the offered text sends a.txt alone.
    peer::reset();
    ReceivingPeer again;
    peer::respond = std::ref(again);
    // Enter accepts the offered text, and the space is for the wait after the transfer.
    memconsole::push_text("\r ");
    kermit_send_command();
    ASSERT_EQ(again.files.size(), 1u);
    EXPECT_EQ(again.files[0].name, "a.txt");
    EXPECT_EQ(again.files[0].content, "alpha");
}

// A name typed in Japanese (Shift-JIS in the prompt) finds the file by its
// name in the locale's code, which is also what goes to the host; the
// progress line shows it in the console's code.
TEST_F(KermitMachine, SendCommandTakesANameTypedInJapanese) {
    write_file("日本語.txt", "nihongo");
    ReceivingPeer host;
    peer::respond = std::ref(host);
    // Starts with Ctrl-U, so that text the prompt may still offer from an earlier command does not
    // end up in front of the name.
    memconsole::push_text("\x15\x93\xfa\x96\x7b\x8c\xea.txt\r");
    memconsole::push_key(' ');
    kermit_send_command();
    ASSERT_EQ(host.files.size(), 1u);
    EXPECT_EQ(host.files[0].name, "日本語.txt");
    EXPECT_EQ(host.files[0].content, "nihongo");
    // The name is 10 bytes in Shift-JIS, two for each of the three characters and four for ".txt",
    // so two blanks pad it to the field's 12.
    EXPECT_EQ(std::string(progress_line()), "Sending    <\x93\xfa\x96\x7b\x8c\xea.txt  > Packets <       1> Complete");
}

TEST_F(KermitMachine, SendCommandWithNothingToSendSendsNothing) {
    struct Case {
        const char* what;
        std::string keys;
        size_t keys_left;
    };
    // The "!" at the end of each line is a probe. It must still be in the queue afterwards, which
    // shows that the command took no key beyond those it needed.
    const Case cases[] = {
        {"no match", "nomatch*.q\r" "k" "!", 1},   // the wait after "no such file" takes one key
        {"cancelled", "abc\x1b" "!", 1},
        {"only blanks", "\x15   \r" "!", 1},
    };
    for (const Case& c : cases) {
        peer::reset();
        memconsole::push_text(c.keys);
        kermit_send_command();
        EXPECT_TRUE(peer::seen.empty()) << c.what;
        EXPECT_EQ(memconsole::keys_left(), c.keys_left) << c.what;
        while (memconsole::keys_left() > 0) wait_key();
    }
}

}  // namespace
