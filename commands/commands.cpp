#include "commands/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/message_line.h"
#include "platform/console.h"
#include "platform/locale_text.h"
#include "platform/process.h"
#include "platform/sjis.h"
#include "screen/screen.h"

namespace {

constexpr int command_buffer_size = 128;
constexpr char save_file_name[] = "dorvik.scr";

// Kept for the whole run: the last command line is offered again. It holds
// the text as typed, in Shift-JIS.
char command_buffer[command_buffer_size] = "";

constexpr bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* shell_program() {
    const char* shell = std::getenv("SHELL");
    if (shell != nullptr && *shell != '\0') return shell;
    shell = std::getenv("COMSPEC");
    if (shell != nullptr && *shell != '\0') return shell;
    return "/bin/sh";
}

// A row's cells with extended words as Shift-JIS: a code point in its
// Shift-JIS form, else '?' for a narrow and the geta mark for a wide one; a
// combining mark has none and is left out; a cell without a code point is
// its own byte.
void sjis_row(const uint16_t* cells, const ExtCell* words, int cols, std::vector<char>& out) {
    out.clear();
    for (int c = 0; c < cols; ++c) {
        const uint32_t cp = ext::code_of(words[c]);
        if (cp == 0) {
            out.push_back(static_cast<char>(cells[c] & 0xFF));
            continue;
        }
        const ExtCell role = ext::role_of(words[c]);
        if (role == ext::role_wide_right) continue;
        const int code = sjis::from_unicode(cp);
        if (code >= 0x100) {
            out.push_back(static_cast<char>(code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
        } else if (code >= 0x20 && code != 0x7F) {
            out.push_back(static_cast<char>(code));
        } else if (role == ext::role_wide_left) {
            out.push_back(static_cast<char>(0x81));
            out.push_back(static_cast<char>(0xAC));
        } else {
            out.push_back('?');
        }
    }
}

void write_screen_ext(std::FILE* file) {
    const int cols = screen.cols > 0 ? screen.cols : 0;
    std::vector<uint16_t> cells(static_cast<size_t>(cols) + 1);
    std::vector<ExtCell> words(static_cast<size_t>(cols) + 1);
    std::vector<char> row;
    for (int r = 0; r < screen.rows; ++r) {
        size_t bytes = static_cast<size_t>(cols) * 2;
        vio_read_cell_str_ext(cells.data(), words.data(), &bytes, r, 0);
        sjis_row(cells.data(), words.data(), static_cast<int>(std::min(bytes / 2, static_cast<size_t>(cols))), row);
        size_t count = row.size();
        while (count > 0 && is_space(static_cast<unsigned char>(row[count - 1]))) --count;
        if (count > 0) std::fwrite(row.data(), 1, count, file);
        std::fputs("\r\n", file);
    }
}

void write_screen(std::FILE* file) {
    if (vio_get_ext() != nullptr) {
        write_screen_ext(file);
        return;
    }
    const int cols = screen.cols > 0 ? screen.cols : 0;
    // One row whole, however wide the console is.
    std::vector<char> row(static_cast<size_t>(cols) + 1);
    for (int r = 0; r < screen.rows; ++r) {
        size_t count = static_cast<size_t>(cols);
        vio_read_char_str(row.data(), &count, r, 0);
        if (count > static_cast<size_t>(cols)) count = static_cast<size_t>(cols);
        while (count > 0 && is_space(static_cast<unsigned char>(row[count - 1]))) --count;
        if (count > 0) std::fwrite(row.data(), 1, count, file);
        std::fputs("\r\n", file);
    }
}

}  // namespace

void execute_command() {
    screen_save();
    show_message("Execute Command : ");
    if (read_line(command_buffer, sizeof command_buffer) == nullptr || command_buffer[0] == '\0') {
        screen_restore();
        return;
    }
    console_write("\r\n", 2);
    // The line is Shift-JIS as typed; the shell and the file names it names
    // speak the locale's code.
    process_run_command_line(locale_text::from_sjis(command_buffer).c_str(), true);
    wait_key();
    screen_restore();
}

void run_shell() {
    const char* shell = shell_program();
    screen_save();
    process_run_program(shell);
    screen_restore();
}

void save_screen_to_file(int append) {
    screen_save();
    // Binary mode: the file's line ends are CR LF by format, not by platform.
    std::FILE* file = std::fopen(save_file_name, append == 1 ? "ab" : "wb");
    if (file == nullptr) {
        show_message("Cannot open save file");
        wait_key();
    } else {
        write_screen(file);
        std::fclose(file);
    }
    screen_restore();
}
