#include "transfer/raw.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/message_line.h"
#include "emulation/emulation.h"
#include "link/link.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "platform/locale_text.h"
#include "screen/screen.h"
#include "transfer/transfer.h"

namespace {

// Shared by both prompts and kept for the whole run.
char name_buffer[64] = "";
// The failure message; during capture also the receive buffer.
char message_buffer[128];
unsigned char echo_buffer[64];

void show_received(const unsigned char* bytes, int n) {
    current_emulation->receive(bytes, n);
    screen_flush();
}

// Prompts for the file name on a saved screen; nullptr when cancelled or empty.
// The name is as typed, in the console's code: messages show it so, and
// open_named converts it for the file system.
const char* ask_name(const char* prompt) {
    screen_save();
    show_message(prompt);
    const char* name = read_line(name_buffer, sizeof name_buffer);
    screen_restore();
    if (name == nullptr || name[0] == '\0') return nullptr;
    return name;
}

std::FILE* open_named(const char* typed, const char* mode) {
    return std::fopen(locale_text::from_sjis(typed).c_str(), mode);
}

void tell_user(const char* text) {
    screen_save();
    show_message(text);
    wait_key();
    screen_restore();
}

void tell_user(const char* format, const char* name) {
    std::snprintf(message_buffer, sizeof message_buffer, format, name);
    tell_user(message_buffer);
}

// Text-mode reading: a CR LF pair comes out as LF, a lone CR stays.
int text_getc(std::FILE* file) {
    int c = std::getc(file);
    if (c != '\r') return c;
    int next = std::getc(file);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file);
    return '\r';
}

// Waits, without a time-out, until the host's output holds a CR. Returns
// raw_stop when the user ended the wait.
int wait_for_echo() {
    for (;;) {
        if (raw_poll_key() == raw_stop) return raw_stop;
        int n = queue_get(echo_buffer, sizeof echo_buffer);
        if (n <= 0) continue;
        show_received(echo_buffer, n);
        if (std::memchr(echo_buffer, '\r', static_cast<size_t>(n)) != nullptr) return raw_go_on;
    }
}

// Returns 0 when the file could not be read to its end.
int send_text(std::FILE* file) {
    int c;
    while ((c = text_getc(file)) != EOF) {
        if (c != '\n') {
            unsigned char byte = static_cast<unsigned char>(c);
            link_send(&byte, 1);
            continue;
        }
        unsigned char cr = '\r';
        link_send(&cr, 1);
        if (wait_for_echo() == raw_stop) return 1;
    }
    return std::ferror(file) ? 0 : 1;
}

// Records until the user stops; returns 0 when the file refused a write.
int record(std::FILE* file) {
    unsigned char* buffer = reinterpret_cast<unsigned char*>(message_buffer);
    while (raw_poll_key() != raw_stop) {
        int n = queue_get(buffer, sizeof message_buffer);
        if (n <= 0) continue;
        int ok = 1;
        for (int i = 0; i < n && ok; ++i) {
            if (buffer[i] != 0 && std::fputc(buffer[i], file) == EOF) ok = 0;
        }
        // Flushed per chunk, so a full disk shows up while the user watches.
        if (ok && std::fflush(file) != 0) ok = 0;
        show_received(buffer, n);
        if (!ok) return 0;
    }
    return 1;
}

}  // namespace

int raw_poll_key() {
    KeyRecord key;
    if (kbd_char_in(&key, 1) != 0) return raw_stop;
    if (key.status == 0) return raw_go_on;
    if (key.ch == escape_character) return raw_stop;
    unsigned char byte = key.ch;
    link_send(&byte, 1);
    return raw_go_on;
}

void raw_send_command() {
    const char* name = ask_name("Sending from file < ");
    if (name == nullptr) return;
    std::FILE* file = open_named(name, "rb");
    if (file == nullptr) {
        tell_user("cannot open %s", name);
        return;
    }
    int complete = send_text(file);
    std::fclose(file);
    if (!complete) {
        tell_user("cannot open %s", name);
        return;
    }
    tell_user("Sending Done - any key to continue");
}

void capture_command() {
    const char* name = ask_name("Capturing to file > ");
    if (name == nullptr) return;
    std::FILE* file = open_named(name, "ab");
    if (file == nullptr) {
        tell_user("cannot create %s", name);
        return;
    }
    int ok = record(file);
    if (std::fclose(file) != 0) ok = 0;
    if (!ok) {
        tell_user("cannot create %s", name);
        return;
    }
    tell_user("Capturing Done - any key to continue");
}
