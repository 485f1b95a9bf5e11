/*
 * Classifies code points by their utf8proc category first and asks for a width only when the
 * category does not settle it. Results below 0x10000 come from a table filled on first use; higher
 * ones are worked out at each call.
 */
#include "platform/unicode.h"

#include <utf8proc.h>

#include <array>

namespace unicode {

namespace {

int width_from_tables(uint32_t cp) {
    // 0x7F itself goes on to the category switch, which gives -1 for it as a control.
    if (cp < 0x7F) return cp >= 0x20 ? 1 : -1;
    if (cp > max_code_point || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    const utf8proc_int32_t c = static_cast<utf8proc_int32_t>(cp);
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return -1;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
        return 0;
    default:
        break;
    }
    const int w = utf8proc_charwidth(c);
    return w >= 2 ? 2 : w;
}

// The Basic Multilingual Plane's widths, taken from utf8proc once: two
// property look-ups per received character otherwise.
struct BmpWidths {
    std::array<int8_t, 0x10000> w;
    BmpWidths() {
        for (uint32_t cp = 0; cp < 0x10000; ++cp) w[cp] = static_cast<int8_t>(width_from_tables(cp));
    }
};

}  // namespace

bool is_format(uint32_t cp) {
    return cp > 0x7F && cp <= max_code_point &&
           utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF;
}

const int8_t* bmp_widths() {
    // Built once by the first caller; the pointer stays valid until static objects are destroyed
    // at exit.
    static const BmpWidths bmp;
    return bmp.w.data();
}

int cell_width(uint32_t cp) {
    if (cp < 0x10000) return bmp_widths()[cp];
    return width_from_tables(cp);
}

}  // namespace unicode
