#include "commands/message_line.h"

#include <cstring>

#include "core/startup.h"
#include "link/link.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace {

constexpr int help_width = 65;

const char* const help_lines[] = {
    "                                                                 ",
    "      ?  This Message               C  Close the connection      ",
    "      B  Send a BREAK signal        0  Send NULL code            ",
    "      U  Upload File                D  Download File             ",
    "      %  Change Directory           L  List Directory            ",
    "      !  Execute a Command          P  Invoke Shell              ",
    "      S  Save current screen (S - Append : s - Update)           ",
    "      Typing Attention Key will send it to the host              ",
    "                                                                 ",
};

uint8_t message_attribute() { return colour_table[7]; }

uint16_t blank_message_cell() { return static_cast<uint16_t>(message_attribute() << 8 | ' '); }

// Writes text on one row from col, cut at the right edge so nothing runs on
// into the next row.
void write_clipped(const char* text, size_t length, int row, int col) {
    if (row < 0 || row >= screen.rows || col >= screen.cols) return;
    if (col < 0) {
        size_t skip = static_cast<size_t>(-col);
        if (skip >= length) return;
        text += skip;
        length -= skip;
        col = 0;
    }
    size_t room = static_cast<size_t>(screen.cols - col);
    if (length > room) length = room;
    if (length > 0) vio_wrt_char_str_att(text, length, row, col, message_attribute());
}

void clear_to_end(int row, int col) {
    if (row < 0 || row >= screen.rows || col >= screen.cols) return;
    vio_wrt_n_cell(blank_message_cell(), static_cast<size_t>(screen.cols - col), row, col);
}

// The cursor stays on the last column once the text reaches the edge.
void place_cursor(int row, int col) {
    if (col >= screen.cols) col = screen.cols - 1;
    if (col < 0) col = 0;
    vio_set_cur_pos(row, col);
}

void draw_field(const char* buffer, int n, int row, int start) {
    write_clipped(buffer, static_cast<size_t>(n), row, start);
    clear_to_end(row, start + n);
    place_cursor(row, start + n);
}

constexpr bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_alnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_punct(int c) { return c >= 0x21 && c <= 0x7E && !is_alnum(c); }
constexpr bool is_word(int c) { return !is_space(c) && !is_punct(c); }

int erase_word(const char* buffer, int n) {
    if (n == 0) return 0;
    auto last = [&](int i) { return static_cast<unsigned char>(buffer[i - 1]); };
    if (is_punct(last(n))) {
        while (n > 0 && is_punct(last(n))) --n;
    } else if (is_space(last(n))) {
        while (n > 0 && is_space(last(n))) --n;
    }
    while (n > 0 && is_word(last(n))) --n;
    return n;
}

}  // namespace

int read_key() {
    KeyRecord key;
    if (kbd_char_in(&key, 0) < 0) return -1;
    return key.ch;
}

void wait_key() { read_key(); }

int escape_key_pressed() {
    KeyRecord key;
    // A keyboard that has ended stops whatever polls it, as the escape key would.
    if (kbd_char_in(&key, 1) < 0) return 1;
    if (key.status == 0) return 0;
    return key.ch == escape_character ? 1 : 0;
}

void show_message(const char* text) {
    const int row = screen.rows - 1;
    const size_t n = std::strlen(text);
    write_clipped(text, n, row, 0);
    const int end = n < static_cast<size_t>(screen.cols) ? static_cast<int>(n) : screen.cols;
    clear_to_end(row, end);
    place_cursor(row, end);
}

char* read_line(char* buffer, int size) {
    if (buffer == nullptr || size < 1) return nullptr;
    int row = 0;
    int start = 0;
    vio_get_cur_pos(&row, &start);
    int n = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
    if (n >= size - 1) {
        buffer[size - 1] = '\0';
        return buffer;
    }
    draw_field(buffer, n, row, start);
    while (n < size - 1) {
        const int k = read_key();
        switch (k) {
        case -1:    // keyboard ended
        case 0x03:  // Ctrl-C
        case 0x07:  // Ctrl-G
        case 0x1B:  // ESC
            buffer[n] = '\0';
            return nullptr;
        case '\n':
        case '\r':
            buffer[n] = '\0';
            return buffer;
        case 0x08:
        case 0x7F:
            if (n > 0) --n;
            break;
        case 0x15:  // Ctrl-U
        case 0x18:  // Ctrl-X
            n = 0;
            break;
        case 0x17:  // Ctrl-W
            n = erase_word(buffer, n);
            break;
        default:
            if (k >= 0x20 && k <= 0x7E) buffer[n++] = static_cast<char>(k);
            break;
        }
        buffer[n] = '\0';
        draw_field(buffer, n, row, start);
    }
    return buffer;
}

int help_panel(const char* title) {
    screen_save();
    const size_t title_length = std::strlen(title);
    write_clipped(title, title_length, 0, (screen.cols - static_cast<int>(title_length)) / 2);
    const int col = (screen.cols - help_width) / 2;
    int row = 1;
    for (const char* line : help_lines) write_clipped(line, help_width, row++, col);
    show_message(" Command> ");
    int key;
    do {
        key = read_key();
    } while (key == '?');
    screen_restore();
    return key;
}

void show_link_status() {
    screen_save();
    if (current_link != nullptr) current_link->show_status();
    wait_key();
    screen_restore();
}
