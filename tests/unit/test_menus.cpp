// The upload and download menus: which key starts which transfer, and that
// every other key closes the menu with nothing started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/message_line.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/kermit_peer.h"
#include "tests/unit/support.h"
#include "transfer/byte_reader.h"
#include "transfer/kermit.h"
#include "transfer/kermit_packet.h"
#include "transfer/transfer.h"

namespace fs = std::filesystem;

namespace {

// Stops a transfer that is running. It is not the ESC character 0x1B, which in the tables below
// closes a menu.
constexpr char escape_key = 0x1D;
// Ctrl-U first: each prompt offers its previous entry again.
const std::string probe_keys = "\x15probe.txt\r";

// Runs each test in a temporary directory of its own, since the transfers use the relative name
// probe.txt, and puts the scripted peer between the receive queue and the byte reader.
class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        use_memory_screen();
        queue_init();
        queue_flush();
        kermit_reader_clear();
        kermit_limits_reset();
        peer::reset();
        // A global hook: the protocols now read through the peer. TearDown must put queue_get
        // back, or later tests in this program would still read from the peer.
        byte_reader_source = peer::poll_queue;
        home = fs::current_path();
        dir = fs::temp_directory_path() /
              ("menus_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left under the same name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    void TearDown() override {
        byte_reader_source = queue_get;
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        // Leaves the directory before deleting it, as some platforms refuse to remove the current
        // directory and later tests would start in one that is gone.
        fs::current_path(home);
        fs::remove_all(dir);
    }
    fs::path home;
    fs::path dir;
};

// The outcome expected of a key. The test does not see which transfer function ran; it tells them
// apart by the traces they leave: packets, wire bytes, beeps, file content and unread keys.
enum class Started { nothing, kermit, xmodem, raw, ymodem, zmodem };

TEST_F(Menus, KeysStartTheirTransfers) {
    struct Case {
        void (*menu)();
        char key;
        Started started;
    };
    // Letters work in both cases. The menus are not symmetric: '1' starts XMODEM from the upload
    // menu but just closes the download menu.
    const Case cases[] = {
        {upload_menu, 'K', Started::kermit},   {upload_menu, 'k', Started::kermit},
        {upload_menu, 'X', Started::xmodem},   {upload_menu, 'x', Started::xmodem},
        {upload_menu, 'R', Started::raw},      {upload_menu, 'r', Started::raw},
        {upload_menu, '\x1b', Started::nothing}, {upload_menu, '\r', Started::nothing},
        {upload_menu, 'D', Started::nothing},
        {upload_menu, '1', Started::xmodem},
        {upload_menu, 'Y', Started::ymodem},   {upload_menu, 'y', Started::ymodem},
        {upload_menu, 'Z', Started::zmodem},   {upload_menu, 'z', Started::zmodem},
        {download_menu, 'K', Started::kermit}, {download_menu, 'k', Started::kermit},
        {download_menu, 'X', Started::xmodem}, {download_menu, 'x', Started::xmodem},
        {download_menu, 'R', Started::raw},    {download_menu, 'r', Started::raw},
        {download_menu, '\x1b', Started::nothing}, {download_menu, 'U', Started::nothing},
        {download_menu, '1', Started::nothing},
        {download_menu, 'Y', Started::ymodem}, {download_menu, 'y', Started::ymodem},
        {download_menu, 'Z', Started::zmodem}, {download_menu, 'z', Started::zmodem},
    };
    for (const Case& c : cases) {
        const bool upload = c.menu == upload_menu;
        std::string what = std::string(upload ? "upload " : "download ") + c.key;
        peer::reset();
        queue_flush();
        kermit_reader_clear();
        {
            // The stream is a temporary, closed at the end of the statement, so the menu finds the
            // text already on disk. The file is rewritten for each case.
            std::ofstream("probe.txt", std::ios::binary) << "hello\n";
        }
        // The beep count runs on across cases, so the checks compare with the value before the
        // menu.
        const int beeps_before = memconsole::beeps();
        const std::string row_before = memconsole::row_text(24);
        // The keyboard is filled before the call because the menu runs to its end inside it: first
        // the menu key, then the file name with Enter, then the key that stops the transfer.
        memconsole::push_key(static_cast<uint8_t>(c.key));
        memconsole::push_text(probe_keys);
        memconsole::push_key(escape_key);

        c.menu();

        // The count is tested first, so seen.back() is not reached when no E packet was counted.
        const bool kermit_abort = peer::count('E') == 1 && peer::seen.back().data == "User Abort";
        const std::string content = read_file("probe.txt");
        switch (c.started) {
        case Started::nothing:
            // The menu took its own key and nothing more: the 11 keys of probe_keys and the escape
            // key, 12 in all, are still waiting.
            EXPECT_EQ(memconsole::keys_left(), probe_keys.size() + 1) << what;
            EXPECT_TRUE(peer::wire.empty()) << what;
            EXPECT_EQ(memconsole::beeps(), beeps_before) << what;
            EXPECT_EQ(content, "hello\n") << what;
            break;
        case Started::kermit:
            EXPECT_TRUE(kermit_abort) << what;
            EXPECT_EQ(content, "hello\n") << what;
            EXPECT_EQ(memconsole::keys_left(), 0u) << what;
            break;
        case Started::xmodem:
            // XMODEM is known by what is missing and by its tone: no Kermit abort packet, but one
            // beep more than before, with the name and the escape key used up.
            EXPECT_FALSE(kermit_abort) << what;
            EXPECT_EQ(memconsole::beeps(), beeps_before + 1) << what << ": the failure tone";
            EXPECT_EQ(content, "hello\n") << what << ": a stopped XMODEM receive leaves the file as it was";
            EXPECT_EQ(memconsole::keys_left(), 0u) << what;
            break;
        case Started::ymodem:
        case Started::zmodem: {
            // Stopped by the escape key: the failure tone, the peer told to
            // give up (CAN three times; for ZMODEM eight, then backspaces).
            const std::string told = c.started == Started::zmodem ? std::string(8, '\x18') + std::string(8, '\b')
                                                                  : std::string(3, '\x18');
            EXPECT_FALSE(kermit_abort) << what;
            EXPECT_EQ(memconsole::beeps(), beeps_before + 1) << what << ": the failure tone";
            // Fatal, because the subtraction in the next check would wrap around if the wire held
            // fewer bytes than told.
            ASSERT_GE(peer::wire.size(), told.size()) << what;
            // Compares the end of the wire alone, since the protocol may have sent other bytes
            // before it was stopped.
            EXPECT_EQ(peer::wire.substr(peer::wire.size() - told.size()), told) << what;
            EXPECT_EQ(content, "hello\n") << what;
            EXPECT_EQ(memconsole::keys_left(), 0u) << what;
            break;
        }
        case Started::raw:
            // A raw upload sends the line feed of "hello\n" as a carriage return; a raw download
            // sends nothing.
            EXPECT_EQ(peer::wire, upload ? "hello\r" : "") << what;
            EXPECT_EQ(memconsole::beeps(), beeps_before) << what;
            EXPECT_EQ(content, "hello\n") << what << ": capture appends";
            EXPECT_EQ(memconsole::keys_left(), 0u) << what;
            break;
        }
        EXPECT_EQ(memconsole::row_text(24), row_before) << what << ": the screen is restored";
        while (memconsole::keys_left() > 0) read_key();
    }
}

}  // namespace
