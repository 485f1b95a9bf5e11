#include "commands/message_line.h"
#include "link/link.h"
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

// The link carries eight bits untouched while the transfer runs, if it can.
void transfer(void (*command)()) {
    link_transfer_mode(true);
    command();
    link_transfer_mode(false);
}

}  // namespace

void upload_menu() {
    switch (ask("Upload with Kermit/Xmodem/Raw ?")) {
    case 'K': case 'k': transfer(kermit_send_command); break;
    case 'X': case 'x': transfer(xmodem_send_command); break;
    case '1': transfer(xmodem_send_1k_command); break;
    case 'Y': case 'y': transfer(ymodem_send_command); break;
    case 'Z': case 'z': transfer(zmodem_send_command); break;
    case 'R': case 'r': transfer(raw_send_command); break;
    default: break;
    }
}

void download_menu() {
    switch (ask("Download with Kermit/Xmodem/Raw ?")) {
    case 'K': case 'k': transfer(kermit_receive_command); break;
    case 'X': case 'x': transfer(xmodem_receive_command); break;
    case 'Y': case 'y': transfer(ymodem_receive_command); break;
    case 'Z': case 'z': transfer(zmodem_receive_command); break;
    case 'R': case 'r': transfer(capture_command); break;
    default: break;
    }
}
