// What the display thread finds in the host's bytes: which transfer starts,
// how much of the batch is still drawn, and what is kept for the transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "transfer/autostart.h"
#include "transfer/transfer_options.h"

namespace {

// A Kermit packet with the one-byte check: mark, LEN, SEQ, TYPE, data, check.
std::string kermit_packet(char type, int seq, const std::string& data) {
    std::string p = "\x01";
    // LEN counts what follows it, that is SEQ, TYPE, the data and the check, so it is 3 more than
    // the data. Adding 32 keeps it printable: "abc" gives 38, which is '&'.
    p += static_cast<char>(32 + 3 + data.size());
    p += static_cast<char>(32 + seq);
    p += type;
    p += data;
    // The sum leaves out the mark, so it starts at index 1, and its bits 6 and 7 are folded into
    // the low six. For 'D', 0, "abc" it is 432; those bits give 2, 434 & 0x3F is 50, and the check
    // is sent as 82, 'R'.
    unsigned sum = 0;
    for (size_t i = 1; i < p.size(); ++i) sum += static_cast<unsigned char>(p[i]);
    p += static_cast<char>(32 + ((sum + ((sum & 0xC0) >> 6)) & 0x3F));
    return p;
}

std::string kept() {
    unsigned char bytes[2048];
    const int n = autostart_kept(bytes, sizeof bytes);
    return std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
}

// The literal is split after \x18 because B is a hex digit and would be taken into the escape.
const std::string sz_start = "**\x18" "B00";
const std::string rz_start = "**\x18" "B01";
const std::string send_init = kermit_packet('S', 0, "~* @-#Y3~^>J)0___");

// The option and the scanner's state outlive a test, so both are set before and after each one. A
// start left untaken would hold back the next.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        transfer_options.autostart = true;
        autostart_reset();
    }
    void TearDown() override {
        transfer_options.autostart = true;
        autostart_reset();
    }
};

// A start split over two batches is drawn as far as it had come: "ab**" counts 4, the next batch
// 0, yet the kept bytes still begin with both stars. Of three stars the first is plain text, so 1
// is drawn.
TEST_F(Autostart, StartsFoundInBatches) {
    struct Case {
        const char* what;
        std::vector<std::string> batches;
        std::vector<int> drawn;   // per batch
        AutostartKind kind;
        std::string kept;
    } cases[] = {
        {"sz after text", {"$ sz a\r\n" + sz_start + "00000000000\r\x8a"}, {8}, autostart_zmodem_receive,
         sz_start + "00000000000\r\x8a"},
        {"rz alone", {rz_start + "00"}, {0}, autostart_zmodem_send, rz_start + "00"},
        {"split over two batches", {"ab**", "\x18" "B00rest"}, {4, 0}, autostart_zmodem_receive, sz_start + "rest"},
        {"three stars", {"***\x18" "B01"}, {1}, autostart_zmodem_send, rz_start},
        {"a near miss is only text", {"**\x18" "B02", "**\x18" "Bx0", "** B00"}, {6, 6, 6}, autostart_none, ""},
        {"Kermit Send-Init", {"text" + send_init + "\r"}, {4}, autostart_kermit_receive, send_init + "\r"},
        {"Kermit split", {"x" + send_init.substr(0, 7), send_init.substr(7) + "\r"}, {8, 0}, autostart_kermit_receive,
         send_init + "\r"},
        {"Kermit data packet", {kermit_packet('D', 0, "abc")}, {8}, autostart_none, ""},
        {"Kermit Send-Init with a later sequence", {kermit_packet('S', 1, "~*")}, {7}, autostart_none, ""},
        {"Kermit bad check", {send_init.substr(0, send_init.size() - 1) + "!"}, {static_cast<int>(send_init.size())},
         autostart_none, ""},
        {"Kermit broken by a control byte", {send_init.substr(0, 5) + "\n" + send_init.substr(5)},
         {static_cast<int>(send_init.size()) + 1}, autostart_none, ""},
        {"a second start waits for the first to be taken", {sz_start, rz_start}, {0, 6}, autostart_zmodem_receive,
         sz_start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        autostart_reset();
        // There is no reset between batches, as a start may begin in one and be completed in the
        // next.
        for (size_t i = 0; i < c.batches.size(); ++i) {
            const std::string& b = c.batches[i];
            EXPECT_EQ(autostart_scan(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size())),
                      c.drawn[i])
                << "batch " << i;
        }
        // The kept bytes are compared while the start is still pending, before it is taken.
        EXPECT_EQ(kept(), c.kept);
        EXPECT_EQ(autostart_take(), c.kind);
        EXPECT_EQ(autostart_take(), autostart_none) << "taken once";
    }
}

TEST_F(Autostart, NoautoDrawsEverything) {
    transfer_options.autostart = false;
    // With the option off the returned count must be the whole batch, and nothing may be left to
    // take.
    for (const std::string& b : {sz_start, rz_start, send_init}) {
        EXPECT_EQ(autostart_scan(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size())),
                  static_cast<int>(b.size()));
        EXPECT_EQ(autostart_take(), autostart_none);
    }
}

// The keyboard loop's wait ends for a wake as for a key; other waits do not
// see it, and a key already waiting comes first.
TEST(KeyboardWake, EndsOnlyTheWakeableWait) {
    console_use_memory(25, 80);
    KeyRecord key;
    kbd_wake();
    EXPECT_EQ(kbd_char_in(&key, 0), -1) << "an ordinary wait does not take the wake";
    // This key is pushed after the wake but must still be delivered before it.
    memconsole::push_key('a');
    ASSERT_EQ(kbd_char_in(&key, 2), 0);
    EXPECT_EQ(key.status, 1);
    EXPECT_EQ(key.ch, 'a');
    // Key and wake both return 0, so only the status tells them apart.
    ASSERT_EQ(kbd_char_in(&key, 2), 0);
    EXPECT_EQ(key.status, 0) << "the wake, without a key";
    EXPECT_EQ(kbd_char_in(&key, 2), -1) << "taken once: then the keys' end";
}

}  // namespace
