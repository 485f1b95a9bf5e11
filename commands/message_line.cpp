#include "commands/message_line.h"

#include <cstring>

#include "link/link.h"
#include "platform/console.h"
#include "platform/sjis.h"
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

// Length in bytes of the character at text[i] of a text length bytes long:
// 2 for a lead byte with a trail byte behind it, else 1.
int char_length(const char* text, int i, int length) {
    const auto byte = [&](int k) { return static_cast<uint8_t>(text[k]); };
    return i + 1 < length && sjis::is_lead(byte(i)) && sjis::is_trail(byte(i + 1)) ? 2 : 1;
}

// Start of the last character of text[0, n): characters are found from the
// front, since a trail byte can look like a lead byte or like ASCII.
int last_char_start(const char* text, int n) {
    int start = 0;
    for (int i = 0; i < n; i += char_length(text, i, n)) start = i;
    return start;
}

void write_space(int row, int col) { vio_wrt_char_str_att(" ", 1, row, col, message_attribute()); }

// Writes text on one row from col, cut at the screen's edges so nothing runs
// on into the next row; a double-byte character cut by an edge leaves a space
// there, never half of itself.
void write_clipped(const char* text, size_t length, int row, int col) {
    if (row < 0 || row >= screen.rows || col >= screen.cols) return;
    const int n = static_cast<int>(length);
    const int skip = col < 0 ? -col : 0;
    const int left = col < 0 ? 0 : col;
    if (skip >= n) return;
    const int end = n - skip > screen.cols - left ? skip + (screen.cols - left) : n;
    // The characters that lie wholly inside [skip, end).
    int first = 0;
    while (first < skip) first += char_length(text, first, n);
    int last = first;
    while (last < end && last + char_length(text, last, n) <= end) last += char_length(text, last, n);
    if (first > skip) write_space(row, left);
    if (last > first)
        vio_wrt_char_str_att(text + first, static_cast<size_t>(last - first), row, left + (first - skip),
                             message_attribute());
    if (last < end) write_space(row, left + (last - skip));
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

enum class CharClass { space, punct, word };

// A double-byte character is a word character whatever its trail byte is.
CharClass class_before(const char* buffer, int n, int* start) {
    *start = last_char_start(buffer, n);
    if (n - *start == 2) return CharClass::word;
    const int c = static_cast<unsigned char>(buffer[*start]);
    if (is_space(c)) return CharClass::space;
    if (is_punct(c)) return CharClass::punct;
    return CharClass::word;
}

// Removes the trailing run of characters of class `of`; returns the new length.
int erase_run(const char* buffer, int n, CharClass of) {
    int start = 0;
    while (n > 0 && class_before(buffer, n, &start) == of) n = start;
    return n;
}

int erase_word(const char* buffer, int n) {
    if (n == 0) return 0;
    int start = 0;
    const CharClass last = class_before(buffer, n, &start);
    if (last != CharClass::word) n = erase_run(buffer, n, last);
    return erase_run(buffer, n, CharClass::word);
}

// One key for the line editor: its character code and, for a double-byte
// character, the trail byte (else -1). -1 as the code: the keyboard ended.
struct LineKey {
    int code = -1;
    int trail = -1;
};

LineKey read_line_key() {
    KeyRecord key;
    if (kbd_char_in(&key, 0) < 0) return {};
    return {key.ch, take_trail(key)};
}

}  // namespace

int take_trail(const KeyRecord& key) {
    if (key.status == 0 || key.scan != 0 || !sjis::is_lead(key.ch)) return -1;
    KeyRecord trail;
    if (kbd_char_in(&trail, 1) != 0 || trail.status == 0) return -1;
    return trail.ch;
}

int read_key() {
    KeyRecord key;
    if (kbd_char_in(&key, 0) < 0) return -1;
    take_trail(key);
    return key.ch;
}

void wait_key() { read_key(); }

int escape_key_pressed() {
    KeyRecord key;
    // A keyboard that has ended stops whatever polls it, as the escape key would.
    if (kbd_char_in(&key, 1) < 0) return 1;
    if (key.status == 0) return 0;
    // Behind a lone lead byte the record taken as its trail may be the escape
    // key itself (the keyboard sends pairs whole, so only a test does this).
    const int trail = take_trail(key);
    return key.ch == escape_character || trail == escape_character ? 1 : 0;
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
    LineKey key;
    while (n < size - 1) {
        key = read_line_key();
        if (key.trail >= 0) {
            if (sjis::is_trail(static_cast<uint8_t>(key.trail))) {
                // A whole character is text; one that does not fit is not
                // cut in half.
                if (n + 2 <= size - 1) {
                    buffer[n++] = static_cast<char>(key.code);
                    buffer[n++] = static_cast<char>(key.trail);
                }
                buffer[n] = '\0';
                draw_field(buffer, n, row, start);
                continue;
            }
            // No character: the lone lead byte is ignored, the key behind it
            // counts as itself.
            key.code = key.trail;
        }
        switch (key.code) {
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
            if (n > 0) n = last_char_start(buffer, n);
            break;
        case 0x15:  // Ctrl-U
        case 0x18:  // Ctrl-X
            n = 0;
            break;
        case 0x17:  // Ctrl-W
            n = erase_word(buffer, n);
            break;
        default:
            // Single keys from 0x80 up (half-width katakana, extended keys)
            // are not text here.
            if (key.code >= 0x20 && key.code <= 0x7E) buffer[n++] = static_cast<char>(key.code);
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
