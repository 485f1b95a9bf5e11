#include "transfer/progress.h"

#include <algorithm>
#include <chrono>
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

using Clock = std::chrono::steady_clock;

struct ProgressState {
    const char* label = initial_label;
    char name[progress_name_size] = "*****";
    long count = 0;
    char line[progress_line_size] = "";
    // Byte counting, after progress_size.
    bool by_bytes = false;
    int64_t size = -1;
    int64_t done = 0;
    Clock::time_point started;
    Clock::time_point shown;
    bool shown_once = false;
};

constexpr int screen_width = 80;
constexpr auto show_interval = std::chrono::milliseconds(100);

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
    progress.by_bytes = false;
}

// A count of bytes in at most six characters: 9999, 12.3K, 456.7M, 1.2G.
std::string amount(int64_t n) {
    char text[32];
    if (n < 10000) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    } else {
        const char* units = "KMGT";
        double v = static_cast<double>(n) / 1024.0;
        int unit = 0;
        while (v >= 999.95 && unit < 3) {
            v /= 1024.0;
            ++unit;
        }
        std::snprintf(text, sizeof text, "%.1f%c", v, units[unit]);
    }
    return text;
}

double seconds_since_start() {
    return std::chrono::duration<double>(Clock::now() - progress.started).count();
}

// Bytes a second since the file started; 0 before there is a measure.
double rate() {
    const double seconds = seconds_since_start();
    return seconds > 0.05 ? static_cast<double>(progress.done) / seconds : 0.0;
}

std::string time_left() {
    const double r = rate();
    if (r <= 0.0 || progress.size < 0) return "--:--";
    const int64_t left = static_cast<int64_t>(static_cast<double>(progress.size - progress.done) / r + 0.5);
    char text[32];
    if (left >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(left / 3600),
                      static_cast<int>(left / 60 % 60), static_cast<int>(left % 60));
    else
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(left / 60), static_cast<int>(left % 60));
    return text;
}

// What follows the name on a byte-counting line: percent, bytes, rate and
// time left while it runs; bytes and rate at the end.
std::string byte_tail(bool final) {
    std::string tail;
    char text[48];
    if (progress.size >= 0) {
        const int64_t whole = progress.size > 0 ? progress.size : 1;
        const int64_t done = progress.done < 0 ? 0 : std::min(progress.done, whole);
        const int percent = progress.size > 0 ? static_cast<int>(done * 100 / whole) : 100;
        std::snprintf(text, sizeof text, "%3d%% ", percent);
        tail += text;
        tail += amount(progress.done);
        tail += '/';
        tail += amount(progress.size);
    } else {
        tail += amount(progress.done);
    }
    tail += ' ';
    tail += amount(static_cast<int64_t>(rate()));
    tail += "/s ";
    if (!final && progress.size >= 0) {
        tail += time_left();
        tail += " left ";
    }
    return tail;
}

// Label, name and tail in one row of the screen: the name (whole characters)
// is cut to what the row leaves it.
void format_byte_line(const std::string& tail) {
    const int fixed = 10 + 2 + 2;   // label, " <", "> "
    int room = screen_width - 1 - fixed - static_cast<int>(tail.size());
    if (room < 8) room = 8;
    const std::string name = progress.name;
    size_t n = 0;
    while (n < name.size()) {
        const size_t width = sjis::is_lead(static_cast<unsigned char>(name[n])) ? 2 : 1;
        if (static_cast<int>(n + width) > room || n + width > name.size()) break;
        n += width;
    }
    std::snprintf(progress.line, sizeof progress.line, "%-10s <%s> ", progress.label, name.substr(0, n).c_str());
    append_printable(progress.line, sizeof progress.line, tail.c_str());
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
    progress.by_bytes = false;
    show_counting_line();
}

void progress_step() {
    ++progress.count;
    show_counting_line();
}

void progress_size(int64_t size) {
    progress.by_bytes = true;
    progress.size = size;
    progress.done = 0;
    progress.started = Clock::now();
    progress.shown_once = false;
    progress_bytes(0);
}

void progress_bytes(int64_t done) {
    progress.done = done;
    const auto now = Clock::now();
    const bool at_end = progress.size >= 0 && done >= progress.size;
    format_byte_line(byte_tail(false));
    if (progress.shown_once && !at_end && now - progress.shown < show_interval) return;
    progress.shown_once = true;
    progress.shown = now;
    show_message(progress.line);
}

void progress_finish(int success, const char* reason) {
    if (progress.by_bytes) {
        std::string tail = byte_tail(true);
        if (success) {
            tail += "Complete";
        } else {
            console_print("\rFailed");
            tail += "Failed by ";
            tail += reason != nullptr ? reason : "";
        }
        format_byte_line(tail);
        show_message(progress.line);
        set_initial();
        return;
    }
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
