#include "core/resize.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/startup.h"
#include "link/link.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace {

bool watching = false;
DisplayOptions asked_size;
int told_rows = 0;
int told_cols = 0;

// The size message covers the bottom row; the cells it covered come back
// when it goes, unless something else has drawn over it meanwhile.
struct SizeMessage {
    bool shown = false;
    int row = 0;
    std::vector<uint16_t> under;    // the row's cells before the message
    std::vector<uint64_t> under_ext;  // and their extended words
    std::vector<uint16_t> drawn;    // the message's cells
    ResizeClock::time_point until{};
};
SizeMessage message;

std::vector<uint16_t> read_row(int row, int cols, std::vector<uint64_t>* words = nullptr) {
    std::vector<uint16_t> cells(static_cast<size_t>(cols));
    if (words != nullptr) words->assign(cells.size(), 0);
    size_t bytes = cells.size() * 2;
    vio_read_cell_str_ext(cells.data(), words != nullptr ? words->data() : nullptr, &bytes, row, 0);
    cells.resize(bytes / 2);
    return cells;
}

// The row may have lost columns, or the screen rows, since the message was
// drawn; what is left of it is compared and restored.
void take_message_away() {
    if (!message.shown) return;
    message.shown = false;
    if (message.row >= screen.rows) return;
    const size_t n = std::min({message.under.size(), message.drawn.size(), static_cast<size_t>(screen.cols)});
    std::vector<uint16_t> now = read_row(message.row, static_cast<int>(n));
    if (now.size() != n || !std::equal(now.begin(), now.end(), message.drawn.begin())) return;
    vio_wrt_cell_str_ext(message.under.data(), message.under_ext.data(), n * 2, message.row, 0);
    screen_ext_rows_changed();
}

// The size shown is the one a link would tell the host.
void show_size_message(ResizeClock::time_point now) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%dx%d", screen.rows - 1, screen.cols);
    const int row = screen.rows - 1;
    message.under = read_row(row, screen.cols, &message.under_ext);
    const uint16_t blank = static_cast<uint16_t>(colour_table[7] << 8 | ' ');
    vio_wrt_n_cell(blank, static_cast<size_t>(screen.cols), row, 0);
    vio_wrt_char_str_att(text, static_cast<size_t>(std::min(n, screen.cols)), row, 0, colour_table[7]);
    message.drawn = read_row(row, screen.cols);
    message.row = row;
    message.until = now + resize_message_time;
    message.shown = true;
}

// 1 when the link passed the size on to the host.
int tell_link(int rows, int cols) {
    if (current_link == nullptr || current_link->window_size == nullptr) return 0;
    return current_link->window_size(rows, cols) == 1 ? 1 : 0;
}

}  // namespace

void resize_watch(const DisplayOptions& asked) {
    watching = true;
    asked_size = asked;
    told_rows = screen.rows;
    told_cols = screen.cols;
    message = SizeMessage{};
}

int resize_step(bool text_waiting, ResizeClock::time_point now) {
    if (!watching) return 0;
    if (message.shown && (text_waiting || now >= message.until)) take_message_away();
    const int changed = display_resize(asked_size);
    if (screen.rows == told_rows && screen.cols == told_cols) return changed;
    take_message_away();
    told_rows = screen.rows;
    told_cols = screen.cols;
    if (tell_link(screen.rows - 1, screen.cols) != 1) show_size_message(now);
    return 1;
}

void resize_follow(bool text_waiting) {
    console_follow_window();
    std::unique_lock<std::mutex> lock(display_mutex, std::defer_lock);
    if (text_waiting) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;
    }
    resize_step(text_waiting, ResizeClock::now());
}

bool resize_message_shown() { return message.shown; }
