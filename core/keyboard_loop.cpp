#include "core/keyboard_loop.h"

#include <string_view>

#include "commands/commands.h"
#include "commands/directory.h"
#include "commands/message_line.h"
#include "core/resize.h"
#include "core/startup.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "transfer/autostart.h"
#include "transfer/transfer.h"

int display_held = 0;

namespace {

// Set by the close command and the keyboard's end: the loop ends at once.
bool closing = false;

// The display thread stops at its next batch once we hold this; received bytes
// wait in the queue, where transfers read them directly. The queue stops
// handing bytes to the display thread first, so none that arrive during a
// command are kept from it.
void hold_display() {
    if (display_held == 0) {
        queue_pause_display(true);
        display_mutex.lock();
        display_held = 1;
    }
}

void release_display() {
    if (display_held == 1) {
        display_held = 0;
        display_mutex.unlock();
        queue_pause_display(false);
    }
}

// A transfer the host started (the display thread found its start and
// stopped drawing): run with the display held like a command, then the
// display goes on unless a command was already holding it.
void run_autostart() {
    const AutostartKind kind = autostart_take();
    if (kind == autostart_none) return;
    const bool was_held = display_held == 1;
    hold_display();
    console_keep_size(true);
    autostart_run(kind);
    console_keep_size(false);
    if (!was_held) release_display();
}

// A keyboard that has reached its end (or a terminate signal) closes the
// program like the close command. The wait also ends for a transfer the
// host started, which runs before the next key is read.
bool next_key(KeyRecord& key) {
    for (;;) {
        key = KeyRecord{};
        if (kbd_char_in(&key, 2) < 0) {
            closing = true;
            quit_flag = 1;
            return false;
        }
        if (key.status != 0) return true;
        run_autostart();
    }
}

void send_escape_character() {
    const unsigned char byte = escape_character;
    link_send(&byte, 1);
}

void send_nul() {
    const unsigned char byte = 0;
    link_send(&byte, 1);
}

void send_break() {
    if (current_link != nullptr) current_link->send_break();
}

// A link with the flush command has the data received so far thrown away
// and the terminal started over.
void flush_link() {
    if (current_link == nullptr || current_link->flush() != 1) return;
    queue_flush();
    if (current_emulation != nullptr) current_emulation->reset();
}

void close_program() {
    closing = true;
    quit_flag = 1;
}

void save_screen_append() { save_screen_to_file(1); }
void save_screen_replace() { save_screen_to_file(0); }

void reset_terminal() {
    if (current_emulation != nullptr) current_emulation->reset();
    display_setup(DisplayOptions{}, "reset terminal");
}

struct Command {
    std::string_view keys;   // character codes that choose the command
    void (*action)();
    bool runs_program;       // the program may have changed the keyboard mode
};

// Tested in this order; the first row whose keys hold the command key acts.
// The key sets are string_views so a character code of 0 matches nothing.
const Command commands[] = {
    {std::string_view("\x1D", 1), send_escape_character, false},
    {"0", send_nul, false},
    {"bB", send_break, false},
    {"fF", flush_link, false},
    {"cC", close_program, false},
    {std::string_view("\x03", 1), reset_terminal, false},
    {"uU", upload_menu, false},
    {"dD", download_menu, false},
    {"S", save_screen_append, false},
    {"s", save_screen_replace, false},
    {"%", change_directory, false},
    {"lL", list_directory, false},
    {"!", execute_command, true},
    {"pP", run_shell, true},
    {"=", show_link_status, true},
};

void run_command(int key) {
    for (const Command& command : commands) {
        if (command.keys.find(static_cast<char>(key)) == std::string_view::npos) continue;
        command.action();
        if (command.runs_program) kbd_set_status();
        return;
    }
}

}  // namespace

void keyboard_loop() {
    kbd_set_status();
    closing = false;
    KeyRecord key;
    // After the link failed the loop goes on until it has handled a key read
    // with the display free, when "connection closed" is drawn or being
    // drawn. A key read earlier, or while a command held the display and the
    // text waited (the key that ends the hold among them), does not end it.
    bool key_ends = false;
    while (!closing && (quit_flag == 0 || (link_failed() && !key_ends))) {
        if (!next_key(key)) break;
        key_ends = link_failed() && display_held == 0;
        if (key.ch != escape_character) {
            release_display();
            if (current_emulation != nullptr) current_emulation->key(key.ch, key.scan, key.shift);
            continue;
        }
        hold_display();
        if (!next_key(key)) break;
        // A double-byte character chooses no command; its trail byte goes
        // with it rather than to the host as a key of its own.
        if (take_trail(key) >= 0) continue;
        int command = key.ch;
        // The command saves and restores the screen at one size; a resize
        // meanwhile is laid out once it has ended, with the display still
        // held. One while the loop waits for the next key is the display
        // thread's once the hold ends.
        console_keep_size(true);
        if (command == '?') command = help_panel(title_buffer);
        if (command >= 0) run_command(command);
        console_keep_size(false);
        if (command < 0) {
            closing = true;
            quit_flag = 1;
            break;
        }
        resize_step(false, ResizeClock::now());
    }
    release_display();
}
