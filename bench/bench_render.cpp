// Rendering: bytes written to the user's terminal per byte received, and the
// time spent rendering per received MB, for each workload in two ways:
//   every show  - the in-memory console; after each 1024-byte batch every
//                 show it recorded is rendered as the terminal back end
//                 would render it if it drew each one (no pacing);
//   paced       - the terminal back end itself on a pseudo-terminal whose
//                 other side is read as fast as it comes: what dorvik really
//                 writes under a flood.
// Prints one JSON object per line.
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/workloads.h"
#include "emulation/emulation.h"
#include "platform/console.h"
#include "platform/renderer.h"
#include "screen/screen.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rows = 25, cols = 80;
constexpr size_t batch = 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void setup_screen() {
    screen_state_reset();
    display_setup(DisplayOptions{}, " bench ");
    current_emulation = &sjis_emulation;
    current_emulation->reset();
}

void every_show(bench::Workload w, size_t bytes, FILE* out) {
    const std::string input = bench::make_workload(w, bench::Code::sjis, bytes);
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    console_use_memory(rows, cols);
    setup_screen();
    RenderState st;
    std::string frame;
    size_t written = 0, seen = 0;
    Clock::duration render_time{};
    for (size_t at = 0; at < input.size(); at += batch) {
        size_t n = std::min(batch, input.size() - at);
        current_emulation->receive(data + at, static_cast<int>(n));
        screen_flush();
        auto shows = memconsole::show_log();
        auto t0 = Clock::now();
        for (; seen < shows.size(); ++seen) {
            size_t first = shows[seen].first / 2, end = (shows[seen].first + shows[seen].second + 1) / 2;
            if (end <= first) continue;
            frame.clear();
            render_rows(st, vio_get_buf(nullptr), rows, cols, static_cast<int>(first / cols),
                        static_cast<int>((end - 1) / cols) + 1, rows, cols, frame);
            render_cursor(st, screen.cursor_row, screen.cursor_col, frame);
            written += frame.size();
        }
        render_time += Clock::now() - t0;
    }
    std::fprintf(out,
                 "{\"mode\": \"every_show\", \"workload\": \"%s\", \"received\": %zu, \"written\": %zu, "
                 "\"render_seconds\": %.6f}\n",
                 bench::workload_name(w), input.size(), written, seconds(render_time));
}

// The terminal back end on a pty; a thread reads the other side and counts.
void paced(bench::Workload w, size_t bytes, FILE* out) {
    const std::string input = bench::make_workload(w, bench::Code::sjis, bytes);
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        std::perror("openpty");
        return;
    }
    std::atomic<size_t> drained{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[65536];
        while (!stop.load()) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    });
    int saved_stdout = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    if (console_use_terminal() != 1) {
        std::fprintf(stderr, "the pty is not a terminal\n");
        return;
    }
    setup_screen();
    // Let the set-up frame go out, then count only what the input causes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t before = drained.load();
    auto t0 = Clock::now();
    for (size_t at = 0; at < input.size(); at += batch) {
        size_t n = std::min(batch, input.size() - at);
        current_emulation->receive(data + at, static_cast<int>(n));
        screen_flush();
    }
    auto fed = Clock::now();
    // The last frame follows within a frame time; wait until the output is quiet.
    size_t last = drained.load();
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        size_t now = drained.load();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    size_t written = last - before;
    console_restore_terminal();
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    stop = true;
    close(slave);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(master);
    reader.join();
    std::fprintf(out,
                 "{\"mode\": \"paced\", \"workload\": \"%s\", \"received\": %zu, \"written\": %zu, "
                 "\"feed_seconds\": %.6f}\n",
                 bench::workload_name(w), input.size(), written, seconds(fed - t0));
}

}  // namespace

int main(int argc, char** argv) {
    size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (8u << 20);
    // Results go to a copy of standard output: the paced run borrows the
    // descriptor for the pty.
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    setvbuf(out, nullptr, _IOLBF, 0);
    using bench::Workload;
    for (Workload w : {Workload::scroll, Workload::redraw, Workload::ascii, Workload::japanese})
        every_show(w, bytes, out);
    for (Workload w : {Workload::scroll, Workload::redraw}) paced(w, bytes, out);
    return 0;
}
