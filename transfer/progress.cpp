#include "transfer/progress.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/message_line.h"
#include "platform/console.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"

namespace {

const char* const initial_label = "Initialize";
const char* const initial_name = "*****";

struct ProgressState {
    const char* label = initial_label;
    char name[progress_name_size] = "*****";
    long count = 0;
    char line[progress_line_size] = "";
};

ProgressState progress;

// Appends text to the line, cut where the line is full. Names and host texts
// come from the peer or the disk; a control byte among them must not reach the
// user's terminal as a command.
void append_printable(char* line, int size, const char* text, int length) {
    int n = static_cast<int>(std::strlen(line));
    for (int i = 0; i < length && text[i] != '\0' && n < size - 1; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        line[n++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    line[n] = '\0';
}

void append_printable(char* line, int size, const char* text) {
    if (text != nullptr) append_printable(line, size, text, static_cast<int>(std::strlen(text)));
}

// The name field takes whole characters only: a double-byte character that
// does not fit is left out rather than cut in two.
void set_name(const std::string& shown) {
    size_t n = 0;
    while (n < shown.size()) {
        const size_t width = sjis::is_lead(static_cast<unsigned char>(shown[n])) ? 2 : 1;
        if (n + width > sizeof progress.name - 1 || n + width > shown.size()) break;
        n += width;
    }
    std::memcpy(progress.name, shown.data(), n);
    progress.name[n] = '\0';
}

void set_initial() {
    progress.label = initial_label;
    std::snprintf(progress.name, sizeof progress.name, "%s", initial_name);
    progress.count = 0;
}

// Label, name and count; the name holds at most 31 characters, so this part
// always fits and only a tail can be cut.
void format_line(const char* tail) {
    std::snprintf(progress.line, sizeof progress.line, "%-10s <%-12s> Packets <%8ld> ",
                  progress.label, progress.name, progress.count);
    append_printable(progress.line, sizeof progress.line, tail);
}

void show_counting_line() {
    format_line("");
    show_message(progress.line);
}

}  // namespace

void progress_reset() {
    set_initial();
    show_counting_line();
}

void progress_start(char direction, const char* name) {
    progress.label = direction == 'r' ? "Receiving" : "Sending";
    // to_sjis leaves no control byte and every lead byte with its trail.
    set_name(locale_text::to_sjis(name != nullptr ? name : ""));
    progress.count = 0;
    show_counting_line();
}

void progress_step() {
    ++progress.count;
    show_counting_line();
}

void progress_finish(int success, const char* reason) {
    if (success) {
        format_line("Complete");
    } else {
        console_print("\rFailed");
        format_line("Failed by ");
        append_printable(progress.line, sizeof progress.line, reason);
    }
    show_message(progress.line);
    set_initial();
}

void progress_host_abort(const char* text, int length) {
    std::snprintf(progress.line, sizeof progress.line, "Host Abort by ");
    if (text != nullptr) append_printable(progress.line, sizeof progress.line, text, length);
    show_message(progress.line);
}

const char* progress_line() { return progress.line; }

long progress_packets() { return progress.count; }
