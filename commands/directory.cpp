#include "commands/directory.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/message_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "screen/screen.h"

char* name_list[name_list_slots] = {};
unsigned short name_list_count = 0;

namespace {

constexpr int field_width = 15;

bool add_name(const char* path, void* context) {
    if (name_list_count >= name_list_slots) return false;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    if (base[0] == '.') return true;
    char* copy = strdup(path);
    if (copy == nullptr) return false;
    name_list[name_list_count++] = copy;
    ++*static_cast<int*>(context);
    return true;
}

// A file name may hold any byte but NUL and "/": control bytes are shown as
// "?" so a name cannot move the cursor or act on the user's terminal.
void make_printable(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) *p = '?';
    }
}

void show_printable_message(const char* text) {
    char line[dir_text_size + 64];
    std::snprintf(line, sizeof line, "%s", text);
    make_printable(line);
    show_message(line);
}

void write_name_field(const char* name, bool is_directory) {
    char field[dir_text_size + 2];
    std::snprintf(field, sizeof field, "%s%s", name, is_directory ? "/" : "");
    make_printable(field);
    size_t length = std::strlen(field);
    console_write(field, length);
    static const char filler[] = "               ";
    if (length < static_cast<size_t>(field_width)) console_write(filler, field_width - length);
}

bool name_before(const char* a, const char* b) {
    const int c = strcasecmp(a, b);
    return c != 0 ? c < 0 : std::strcmp(a, b) < 0;
}

}  // namespace

void name_list_clear() {
    for (char*& slot : name_list) {
        std::free(slot);
        slot = nullptr;
    }
    name_list_count = 0;
}

int name_list_add_matches(const char* pattern) {
    int added = 0;
    if (files_search(pattern, add_name, &added) < 0) return 0;
    return added;
}

int query_current_directory(char* buffer, int size) {
    if (buffer == nullptr || size < 1) return 0;
    return files_current_directory(buffer, static_cast<size_t>(size)) == 0 ? 1 : 0;
}

void change_directory() {
    char current[dir_text_size];
    char edit[dir_text_size];
    if (query_current_directory(current, sizeof current) == 0) current[0] = '\0';
    std::strcpy(edit, current);
    screen_save();
    show_message("Directory to ");
    // Linux names are case-sensitive: the same text in another case is
    // another directory, so the comparison is exact.
    if (read_line(edit, sizeof edit) != nullptr && std::strcmp(edit, current) != 0 && edit[0] != '\0') {
        const int error = files_change_directory(edit);
        if (error != 0) {
            char message[dir_text_size + 64];
            std::snprintf(message, sizeof message, "failed %d <%s>", error, edit);
            show_printable_message(message);
            wait_key();
        }
    }
    screen_restore();
}

void list_directory() {
    char current[dir_text_size];
    if (query_current_directory(current, sizeof current) == 0) return;
    char header[dir_text_size + 32];
    std::snprintf(header, sizeof header, "Contents of %s", current);
    screen_save();
    name_list_clear();
    const int n = name_list_add_matches("*.*");
    if (n == 0) {
        std::strncat(header, " empty!!", sizeof header - std::strlen(header) - 1);
        show_printable_message(header);
    } else {
        std::sort(name_list, name_list + name_list_count, name_before);
        show_printable_message(header);
        console_write("\r\n", 2);
        int k = 0;
        for (int i = 0; i < name_list_count; ++i) {
            if ((k + 1) * field_width >= screen.cols) {
                console_write("\r\n", 2);
                k = 0;
            }
            bool is_directory = false;
            if (files_path_info(name_list[i], &is_directory) != 0) continue;
            write_name_field(name_list[i], is_directory);
            ++k;
        }
        if (k > 0) console_write("\r\n", 2);
        name_list_clear();
    }
    wait_key();
    screen_restore();
}
