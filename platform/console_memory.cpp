// The in-memory console for tests: cells that can be read back, keys that can
// be queued, and records of shows, beeps and printed text.
#include <algorithm>
#include <atomic>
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
    // Every erase shows what was drawn before it, so a show is recorded
    // without a lock: shows come one at a time from whoever draws (the
    // display mutex orders them), each goes into the room past the count and
    // the count is published after it; the room grows, and is read, under m.
    std::vector<std::pair<size_t, size_t>> show_room;
    std::atomic<size_t> show_count{0};
    std::string output;
    int limit_rows = default_limit;
    int limit_cols = default_limit;
    bool resized = false;
    int window_rows = 0;
    int window_cols = 0;
};
MemoryConsole mc;

void m_show(size_t, size_t) {}

void record_show(size_t n, size_t byte_offset, size_t byte_length) {
    mc.show_room[n] = {byte_offset, byte_length};
    mc.show_count.store(n + 1, std::memory_order_release);
}

// The room full: it grows, then the show goes in. Out of line, so that the
// common record needs no registers saved.
[[gnu::noinline]] void grow_and_record_show(size_t n, size_t byte_offset, size_t byte_length) {
    {
        std::lock_guard<std::mutex> g(mc.m);
        mc.show_room.resize(std::max<size_t>(1024, 2 * n));
    }
    record_show(n, byte_offset, byte_length);
}

void m_shown(size_t byte_offset, size_t byte_length) {
    const size_t n = mc.show_count.load(std::memory_order_relaxed);
    if (n == mc.show_room.size()) [[unlikely]]
        return grow_and_record_show(n, byte_offset, byte_length);
    record_show(n, byte_offset, byte_length);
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
        mc.show_count.store(0, std::memory_order_relaxed);
        mc.output.clear();
        mc.limit_rows = mc.limit_cols = default_limit;
        mc.resized = false;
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

int shows() { return static_cast<int>(mc.show_count.load(std::memory_order_acquire)); }

std::vector<std::pair<size_t, size_t>> show_log() {
    std::lock_guard<std::mutex> g(mc.m);
    const size_t n = mc.show_count.load(std::memory_order_acquire);
    return {mc.show_room.begin(), mc.show_room.begin() + static_cast<std::ptrdiff_t>(n)};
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

