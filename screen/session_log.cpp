/*
 * Turns rows of screen cells into UTF-8 lines and appends them to a file. Rows passed to
 * session_log_row are converted, collected in pending and written out in blocks; session_log_end
 * adds what the screen still holds and closes the file. The entry points that touch this state,
 * apart from session_log_active, take log_mutex, and the helpers rely on their caller holding it,
 * since it cannot be locked twice by one thread. A null file means that no log is running, and
 * rows arriving then are ignored. A failure's text outlives the file until it is taken or a new
 * log is opened.
 */
#include "screen/session_log.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sjis.h"
#include "screen/screen.h"

namespace {

// Written when this much is waiting, or on the first row after a second.
constexpr size_t flush_size = 16384;
constexpr auto flush_interval = std::chrono::seconds(1);

// Rows come from whoever draws (under the display mutex); the end comes from
// the exit routine. The lock keeps the two apart all the same.
std::mutex log_mutex;
std::FILE* file = nullptr;
std::atomic<bool> active{false};  // file is open: the scroll path asks without the lock
std::string path_text;
std::string pending;
std::chrono::steady_clock::time_point last_write;
bool failed = false;
std::string failure;
bool failure_taken = false;

// The row display set-up draws on row 0: the title centred in blanks.
std::string title_row_text(int cols) {
    static std::string cached;
    static const char* cached_title = nullptr;
    static int cached_cols = -1;
    const char* title = screen.title != nullptr ? screen.title : "";
    if (title == cached_title && cols == cached_cols) return cached;
    size_t length = std::min(std::strlen(title), static_cast<size_t>(std::max(cols, 0)));
    std::vector<uint16_t> cells(static_cast<size_t>(std::max(cols, 0)), 0x20);
    // An odd remainder leaves the extra blank on the right: a 5-byte title in 80 columns starts at
    // column 37.
    size_t start = (static_cast<size_t>(std::max(cols, 0)) - length) / 2;
    for (size_t i = 0; i < length; ++i) cells[start + i] = static_cast<uint8_t>(title[i]);
    // Uses the same conversion as the logged rows, so both sides of the later comparison have the
    // same characters and the same trimmed end.
    cached = session_log_row_text(cells.data(), cols);
    cached_title = title;
    cached_cols = cols;
    return cached;
}

// Needs an open file. The error comes in as a value, so the fclose below cannot change what is
// reported.
void stop_with_failure(int error) {
    failed = true;
    failure = "log file " + path_text + ": " + std::strerror(error) + "; the session is not logged from there on";
    std::fclose(file);
    file = nullptr;
    active = false;
    pending.clear();
}

void write_pending() {
    if (file == nullptr || pending.empty()) return;
    // Cleared so that an old error is not blamed on this write; if the library sets none, EIO is
    // reported.
    errno = 0;
    size_t put = std::fwrite(pending.data(), 1, pending.size(), file);
    // Without the flush, a full disk could stay hidden in the stdio buffer and pending would be
    // dropped as written.
    if (put != pending.size() || std::fflush(file) != 0) {
        stop_with_failure(errno != 0 ? errno : EIO);
        return;
    }
    pending.clear();
    last_write = std::chrono::steady_clock::now();
}

void add_line(const std::string& text) {
    pending += text;
    pending += '\n';
    // The time is looked at only when a line arrives: after a pause, waiting lines stay in memory
    // until the next row or the end of the session.
    if (pending.size() >= flush_size || std::chrono::steady_clock::now() - last_write >= flush_interval)
        write_pending();
}

}  // namespace

std::string session_log_row_text(const uint16_t* cells, int cols, const uint64_t* ext) {
    std::string out;
    if (cells == nullptr) return out;
    // Code 0 in the extended word, or no words at all, means that the character is in the low byte
    // of the 16-bit cell.
    auto own_byte = [ext](int c) { return ext == nullptr || ext::code_of(ext[c]) == 0; };
    auto mark = [ext, &out](int c) {
        if (ext != nullptr && ext::mark_of(ext[c]) != 0) sjis::append_utf8(out, ext::mark_of(ext[c]));
    };
    for (int c = 0; c < cols; ++c) {
        if (!own_byte(c)) {
            // The right half adds nothing because the left half has already given the whole glyph.
            if (ext::role_of(ext[c]) != ext::role_wide_right) {
                sjis::append_utf8(out, ext::code_of(ext[c]));
                mark(c);
            }
            continue;
        }
        uint8_t b = static_cast<uint8_t>(cells[c] & 0xFF);
        // A pair needs both cells inside the row and both with their own byte. Cells 0x82 and 0xA0
        // become the one character U+3042; a lead byte in the last column goes on to the
        // single-byte path.
        if (sjis::is_lead(b) && c + 1 < cols && own_byte(c + 1) &&
            sjis::is_trail(static_cast<uint8_t>(cells[c + 1] & 0xFF))) {
            uint32_t cp = sjis::pair_to_unicode(b, static_cast<uint8_t>(cells[c + 1] & 0xFF));
            if (cp != 0) sjis::append_utf8(out, cp);
            else out += "??";
            ++c;
            continue;
        }
        uint32_t cp = sjis::single_to_unicode(b);
        if (cp != 0) sjis::append_utf8(out, cp);
        else out += '?';
        mark(c);
    }
    // An empty or all-blank row finds nothing and becomes the empty text.
    size_t end = out.find_last_not_of(' ');
    out.resize(end == std::string::npos ? 0 : end + 1);
    return out;
}

std::string session_log_header(std::time_t start) {
    char stamp[64] = "";
    // Made once at start-up, before any other thread runs.
    if (const std::tm* local = std::localtime(&start))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    return std::string("--- dorvik session ") + stamp + " ---";
}

int session_log_open(const char* path, std::time_t start, std::string& reason) {
    std::lock_guard<std::mutex> guard(log_mutex);
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    active = false;
    pending.clear();
    failed = false;
    failure.clear();
    failure_taken = false;
    path_text = path != nullptr ? path : "";
    file = std::fopen(path_text.c_str(), "a");
    if (file == nullptr) {
        reason = "cannot open log file " + path_text + ": " + std::strerror(errno);
        return 0;
    }
    last_write = std::chrono::steady_clock::now();
    // The header only waits here; it reaches the file with the first block or at the end.
    pending = session_log_header(start) + "\n";
    active = true;
    return 1;
}

// Relaxed order is enough because this is only a hint: session_log_row checks file again under the
// lock.
bool session_log_active() { return active.load(std::memory_order_relaxed); }

void session_log_row(const uint16_t* cells, int cols, const uint64_t* ext) {
    std::lock_guard<std::mutex> guard(log_mutex);
    if (file == nullptr) return;
    std::string text = session_log_row_text(cells, cols, ext);
    // With an empty title the title row's text is empty too; without the first test, blank rows
    // would match it and vanish from the log.
    if (!text.empty() && text == title_row_text(cols)) return;
    add_line(text);
}

void session_log_end() {
    std::lock_guard<std::mutex> guard(log_mutex);
    if (file == nullptr) return;
    // A local command may be showing: the host's picture is the saved copy.
    const uint16_t* cells = screen.saved_screen != nullptr ? screen.saved_screen : screen.buffer;
    // The words must come from the same copy as the cells, or code points would land on the wrong
    // characters.
    const ExtCell* ext = screen.saved_screen != nullptr ? screen.saved_ext : screen.ext;
    long long available = screen.saved_screen != nullptr ? screen.saved_screen_length / 2
                                                         : screen.buffer_length / 2;
    std::vector<std::string> rows;
    // Stops at the first row that does not fit wholly in the memory, so a screen size larger than
    // the buffer is not read past its end.
    for (int r = 0; cells != nullptr && screen.cols > 0 && r < screen.rows &&
                    static_cast<long long>(r + 1) * screen.cols <= available;
         ++r) {
        const size_t at = static_cast<size_t>(r) * screen.cols;
        std::string text = session_log_row_text(cells + at, screen.cols, ext != nullptr ? ext + at : nullptr);
        if (r == 0 && !text.empty() && text == title_row_text(screen.cols)) continue;
        rows.push_back(std::move(text));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    // Added straight to pending, so that these rows and any lines still waiting go out in the
    // single write below.
    for (const std::string& text : rows) {
        pending += text;
        pending += '\n';
    }
    write_pending();
    // A failed write_pending has already closed the file and set it to null, so it must not be
    // closed again. A failure that shows only at closing is kept here for
    // session_log_take_failure.
    if (file != nullptr && std::fclose(file) != 0 && !failed) {
        failed = true;
        failure = "log file " + path_text + ": " + std::strerror(errno);
    }
    file = nullptr;
    active = false;
}

std::string session_log_take_failure() {
    std::lock_guard<std::mutex> guard(log_mutex);
    if (!failed || failure_taken) return "";
    failure_taken = true;
    return failure;
}
