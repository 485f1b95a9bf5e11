// The in-memory console for tests: cells that can be read back, keys that can
// be queued, and records of shows, beeps and printed text.
#include <pthread.h>

#include <deque>
#include <mutex>

#include "platform/console.h"
#include "platform/console_backend.h"

namespace {

constexpr int default_limit = 1000;

struct MemoryConsole {
    std::mutex m;
    std::deque<KeyRecord> keys;
    std::vector<std::pair<int, int>> beeps;
    // Every erase shows what was drawn before it: the record of shows has a
    // spin lock of its own, held for a push only, which costs far less than
    // the mutex.
    pthread_spinlock_t shows_lock;
    std::vector<std::pair<size_t, size_t>> shows;
    std::string output;
    int limit_rows = default_limit;
    int limit_cols = default_limit;
    bool resized = false;
    int window_rows = 0;
    int window_cols = 0;
};
MemoryConsole mc;

struct ShowsGuard {
    ShowsGuard() { pthread_spin_lock(&mc.shows_lock); }
    ~ShowsGuard() { pthread_spin_unlock(&mc.shows_lock); }
    ShowsGuard(const ShowsGuard&) = delete;
    ShowsGuard& operator=(const ShowsGuard&) = delete;
};

const bool shows_lock_made = pthread_spin_init(&mc.shows_lock, PTHREAD_PROCESS_PRIVATE) == 0;

void m_show(size_t, size_t) {}

void m_shown(size_t byte_offset, size_t byte_length) {
    ShowsGuard g;
    mc.shows.emplace_back(byte_offset, byte_length);
}
void m_cursor(int, int) {}

bool m_window(int* rows, int* cols) {
    std::lock_guard<std::mutex> g(mc.m);
    if (!mc.resized) return false;
    mc.resized = false;
    *rows = mc.window_rows;
    *cols = mc.window_cols;
    return true;
}

bool m_accepts(int rows, int cols) {
    std::lock_guard<std::mutex> g(mc.m);
    return rows <= mc.limit_rows && cols <= mc.limit_cols;
}

void m_void() {}

// Queued keys first; with none left a waiting read has reached the end of the
// keyboard, a polling one finds no key.
int m_kbd(KeyRecord* key, int wait_flag) {
    std::lock_guard<std::mutex> g(mc.m);
    *key = KeyRecord{};
    if (mc.keys.empty()) {
        if (wait_flag == 2 && console_detail::take_keyboard_wake()) return 0;
        return wait_flag == 1 ? 0 : -1;
    }
    *key = mc.keys.front();
    mc.keys.pop_front();
    return 0;
}

void m_beep(int frequency, int duration_ms) {
    std::lock_guard<std::mutex> g(mc.m);
    mc.beeps.emplace_back(frequency, duration_ms);
}

void m_text(const char* text, size_t length) {
    std::lock_guard<std::mutex> g(mc.m);
    mc.output.append(text, length);
}

const ConsoleBackend memory_backend = {
    .show = m_show,
    .shown = m_shown,
    .set_cursor = m_cursor,
    .window_changed = m_window,
    .follow_window = m_void,
    .accepts_size = m_accepts,
    .mode_changed = m_void,
    .kbd_char_in = m_kbd,
    .kbd_set_status = m_void,
    .kbd_restore_status = m_void,
    .beep = m_beep,
    .wrote_text = m_text,
    .invalidate = m_void,
    .restore = m_void,
};

}  // namespace

void console_use_memory(int rows, int cols) {
    {
        std::lock_guard<std::mutex> g(mc.m);
        mc.keys.clear();
        mc.beeps.clear();
        mc.output.clear();
        mc.limit_rows = mc.limit_cols = default_limit;
        mc.resized = false;
    }
    {
        ShowsGuard g;
        mc.shows.clear();
    }
    console_detail::install(&memory_backend, rows, cols);
}

namespace memconsole {

void push_key(uint8_t ch, uint8_t scan, uint16_t shift) {
    std::lock_guard<std::mutex> g(mc.m);
    KeyRecord k;
    k.ch = ch;
    k.scan = scan;
    k.status = 1;
    k.shift = shift;
    mc.keys.push_back(k);
}

void push_text(const std::string& text) {
    for (unsigned char c : text) push_key(c);
}

size_t keys_left() {
    std::lock_guard<std::mutex> g(mc.m);
    return mc.keys.size();
}

int beeps() {
    std::lock_guard<std::mutex> g(mc.m);
    return static_cast<int>(mc.beeps.size());
}

std::vector<std::pair<int, int>> beep_log() {
    std::lock_guard<std::mutex> g(mc.m);
    return mc.beeps;
}

int shows() {
    ShowsGuard g;
    return static_cast<int>(mc.shows.size());
}

std::vector<std::pair<size_t, size_t>> show_log() {
    ShowsGuard g;
    return mc.shows;
}

std::string row_text(int row) {
    int rows = console_detail::rows(), cols = console_detail::cols();
    if (row < 0 || row >= rows) return {};
    const uint16_t* p = console_detail::cells() + static_cast<size_t>(row) * cols;
    std::string s(cols, ' ');
    for (int c = 0; c < cols; ++c) s[c] = static_cast<char>(p[c] & 0xFF);
    return s;
}

uint16_t cell(int row, int col) {
    int rows = console_detail::rows(), cols = console_detail::cols();
    if (row < 0 || row >= rows || col < 0 || col >= cols) return 0;
    return console_detail::cells()[static_cast<size_t>(row) * cols + col];
}

uint64_t ext_cell(int row, int col) {
    int rows = console_detail::rows(), cols = console_detail::cols();
    const uint64_t* plane = console_detail::ext_cells();
    if (plane == nullptr || row < 0 || row >= rows || col < 0 || col >= cols) return 0;
    return plane[static_cast<size_t>(row) * cols + col] ^ vio_ext_flip();
}

std::string console_output() {
    std::lock_guard<std::mutex> g(mc.m);
    return mc.output;
}

void refuse_modes_above(int rows, int cols) {
    std::lock_guard<std::mutex> g(mc.m);
    mc.limit_rows = rows;
    mc.limit_cols = cols;
}

void set_size(int rows, int cols) {
    std::lock_guard<std::mutex> g(mc.m);
    mc.resized = true;
    mc.window_rows = rows;
    mc.window_cols = cols;
}

}  // namespace memconsole

