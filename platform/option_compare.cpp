/*
 * Walks two C strings in step, lowering each byte, until they differ or end together; a mere
 * prefix never matches.
 */
#include "platform/option_compare.h"

#include <cctype>

bool option_equals(const char* argument, const char* option) {
    if (argument == nullptr || option == nullptr) return false;
    for (;; ++argument, ++option) {
        int a = std::tolower(static_cast<unsigned char>(*argument));
        int b = std::tolower(static_cast<unsigned char>(*option));
        if (a != b) return false;
        if (a == 0) return true;
    }
}
