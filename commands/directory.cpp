#include "commands/directory.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/message_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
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

// Shift-JIS text may hold any byte the conversion let through: control bytes
// are shown as "?" so a name cannot move the cursor or act on the user's
// terminal. Trail bytes are never control bytes, so pairs stay whole.
void make_printable(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) *p = '?';
    }
}

// text is Shift-JIS (typed, or converted from the system already).
void show_printable_message(const char* text) {
    char line[dir_text_size + 64];
    std::snprintf(line, sizeof line, "%s", text);
    make_printable(line);
    show_message(line);
}

// Writes Shift-JIS text with the console writer. A double-byte character that
// would start in the last column starts on the next line instead, so the line
// end never splits it.
void write_unsplit(const std::string& text) {
    size_t from = 0;
    for (size_t i = 0; i < text.size();) {
        const bool pair = i + 1 < text.size() && sjis::is_lead(static_cast<uint8_t>(text[i])) &&
                          sjis::is_trail(static_cast<uint8_t>(text[i + 1]));
        if (pair) {
            console_write(text.data() + from, i - from);
            from = i;
            int row = 0, col = 0;
            vio_get_cur_pos(&row, &col);
            if (col == screen.cols - 1) console_write(" ", 1);
        }
        i += pair ? 2 : 1;
    }
    console_write(text.data() + from, text.size() - from);
}

// The name as the system holds it is what the listing looks up; the user sees
// it in Shift-JIS, a byte that does not convert as "?".
void write_name_field(const char* name, bool is_directory) {
    std::string field = locale_text::to_sjis(name);
    if (is_directory) field += '/';
    write_unsplit(field);
    static const char filler[] = "               ";
    if (field.size() < static_cast<size_t>(field_width)) console_write(filler, field_width - field.size());
}

// The path for an edited directory text. Text the user kept from the offered
// current directory stands for that directory's own bytes, so a name that
// was shown with "?" still works; what was typed is converted.
std::string path_for(const char* edit, const char* current, const std::string& shown) {
    if (!shown.empty() && std::strncmp(edit, shown.c_str(), shown.size()) == 0)
        return current + locale_text::from_sjis(edit + shown.size());
    return locale_text::from_sjis(edit);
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
    // The edit field holds Shift-JIS, like every cell; the system's path is in
    // the locale's code.
    std::string shown = locale_text::to_sjis(current);
    if (shown.size() >= sizeof edit) shown.clear();
    std::memcpy(edit, shown.c_str(), shown.size() + 1);
    screen_save();
    show_message("Directory to ");
    // Linux names are case-sensitive: the same text in another case is
    // another directory, so the comparison is exact.
    if (read_line(edit, sizeof edit) != nullptr && shown != edit && edit[0] != '\0') {
        const int error = files_change_directory(path_for(edit, current, shown).c_str());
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
    std::snprintf(header, sizeof header, "Contents of %s", locale_text::to_sjis(current).c_str());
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
