/*
 * Splits a typed line at blanks and expands each word through the shared name list, copying
 * matches into strings.
 */
#include <string>
#include <vector>

#include "commands/directory.h"
#include "platform/locale_text.h"
#include "transfer/transfer.h"

std::vector<std::string> transfer_names_from_line(const char* line) {
    std::vector<std::string> names;
    name_list_clear();
    const std::string text = line != nullptr ? line : "";
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t\r\n", at);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \t\r\n", start);
        // The last word may have no blank after it.
        if (end == std::string::npos) end = text.size();
        // The list is cleared once per line, not per word, so copying from 0 would return earlier
        // words' matches again.
        const int first = name_list_count;
        // Typed in the console's code; the file system's names are in the
        // locale's.
        name_list_add_matches(locale_text::from_sjis(text.substr(start, end - start)).c_str());
        for (int i = first; i < name_list_count; ++i)
            if (name_list[i] != nullptr) names.emplace_back(name_list[i]);
        at = end;
    }
    return names;
}
