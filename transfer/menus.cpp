#include "commands/message_line.h"
#include "screen/screen.h"
#include "transfer/transfer.h"

namespace {

// The started command saves and restores the screen itself, so the menu's
// own picture is gone before it runs.
int ask(const char* prompt) {
    screen_save();
    show_message(prompt);
    int key = read_key();
    screen_restore();
    return key;
}

}  // namespace

void upload_menu() {
    switch (ask("Upload with Kermit/Xmodem/Raw ?")) {
    case 'K': case 'k': kermit_send_command(); break;
    case 'X': case 'x': xmodem_send_command(); break;
    case 'R': case 'r': raw_send_command(); break;
    default: break;
    }
}

void download_menu() {
    switch (ask("Download with Kermit/Xmodem/Raw ?")) {
    case 'K': case 'k': kermit_receive_command(); break;
    case 'X': case 'x': xmodem_receive_command(); break;
    case 'R': case 'r': capture_command(); break;
    default: break;
    }
}
