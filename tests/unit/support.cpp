/*
 * Gives unit tests a host and a console they control: prepared chunks come in through a link that
 * takes the place of current_link, and what the program writes back collects in one string. The
 * link's state sits in file-level variables shared by all tests of a run, so install() has to run
 * before a test that counts on empty records. The other helpers set up the in-memory screen, open
 * a link from option words and move whole files. feed() goes straight to the receive queue and
 * does not pass through the link.
 */
#include "tests/unit/support.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/options.h"
#include "core/startup.h"
#include "link/receive_queue.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace scripted {
namespace {
std::mutex m;
std::deque<std::string> reads;
std::string out;
bool fail_empty = false;
int break_count = 0;
int flush_count = 0;
char name_buf[link_name_size] = "scripted";

int s_open(const LinkOptions&, const char*, std::string&) { return 1; }
void s_close() {}
void s_status() { console_print("scripted link status\r\n"); }
// Delivers at most one chunk per call and never joins two, so a test decides where a block of
// input ends. A 5-byte chunk read with max 3 comes as 3 bytes and then 2; an empty chunk gives one
// read of 0 bytes even when fail_empty is set.
int s_read(unsigned char* buffer, int max) {
    std::lock_guard<std::mutex> g(m);
    if (reads.empty()) return fail_empty ? -1 : 0;
    std::string& front = reads.front();
    int n = static_cast<int>(front.size()) < max ? static_cast<int>(front.size()) : max;
    std::memcpy(buffer, front.data(), n);
    front.erase(0, n);
    if (front.empty()) reads.pop_front();
    return n;
}
int s_write(const unsigned char* buffer, int n) {
    std::lock_guard<std::mutex> g(m);
    out.append(reinterpret_cast<const char*>(buffer), n);
    return n;
}
void s_break() { ++break_count; }
int s_flush() {
    ++flush_count;
    return 0;
}
}  // namespace

const LinkOps link = {name_buf, s_open, s_close, s_status, s_read, s_write, s_break, s_flush};

void install() {
    std::lock_guard<std::mutex> g(m);
    reads.clear();
    out.clear();
    fail_empty = false;
    break_count = flush_count = 0;
    current_link = &link;
}
void push_read(const std::string& bytes) {
    std::lock_guard<std::mutex> g(m);
    reads.push_back(bytes);
}
void fail_when_empty(bool fail) {
    std::lock_guard<std::mutex> g(m);
    fail_empty = fail;
}
std::string written() {
    std::lock_guard<std::mutex> g(m);
    return out;
}
void clear_written() {
    std::lock_guard<std::mutex> g(m);
    out.clear();
}
int breaks() { return break_count; }
int flushes() { return flush_count; }
}  // namespace scripted

// The extended plane is switched on after the memory console is in place and before display
// set-up, so set-up already runs with it.
void use_memory_screen(int rows, int cols, bool ext) {
    screen_state_reset();
    console_use_memory(rows, cols);
    if (ext) console_use_ext(true);
    static char empty[] = "";
    display_setup(DisplayOptions{}, empty);
}

int open_link_with(const LinkOps& link, std::vector<std::string> words, const char* terminal_type) {
    Argv a(std::move(words));
    return open_link_reporting(link, options_read(a.argc(), a.argv()).link, terminal_type);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

void feed(const std::string& bytes) {
    queue_put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

void type_name(const std::string& name) {
    memconsole::push_key(0x15);
    memconsole::push_text(name + "\r");
}
