#include "platform/locale_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace locale_text {
namespace {

std::string find_codeset() {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return "UTF-8";
    std::string name = nl_langinfo_l(CODESET, user);
    freelocale(user);
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII") return "UTF-8";
    return name;
}

// One-shot conversion through iconv. bad_byte decides what an unconvertible
// input byte becomes: kept (0) or replaced by that character. Returns false
// when some byte did not convert.
bool convert(const char* to, const char* from, std::string_view in, char bad_byte, std::string& out) {
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out.assign(in);
        return false;
    }
    bool whole = true;
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char buffer[256];
    while (il > 0) {
        char* op = buffer;
        size_t ol = sizeof buffer;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buffer, static_cast<size_t>(op - buffer));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a cut sequence at the end): one byte at a time.
        whole = false;
        out += bad_byte != 0 ? bad_byte : *ip;
        ++ip;
        --il;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A code with shift states ends in its initial state.
    char* op = buffer;
    size_t ol = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1))
        out.append(buffer, static_cast<size_t>(op - buffer));
    iconv_close(cd);
    return whole;
}

}  // namespace

const char* codeset() {
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] { name = find_codeset(); });
    return name.c_str();
}

std::string from_sjis(std::string_view sjis) {
    std::string out;
    convert(codeset(), "CP932", sjis, 0, out);
    return out;
}

std::string to_sjis(std::string_view text) {
    std::string out;
    convert("CP932", codeset(), text, '?', out);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(out[i]);
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (lead && i + 1 < out.size()) {
            ++i;  // the converter made this pair; its trail may look like anything
            continue;
        }
        if (b < 0x20 || b == 0x7F || b == 0x80 || b == 0xA0 || b >= 0xFD || lead) out[i] = '?';
    }
    return out;
}

bool is_locale_text(std::string_view text) {
    std::string out;
    return convert("UTF-32LE", codeset(), text, '?', out);
}

std::string name_from_peer(std::string_view name) {
    if (is_locale_text(name)) return std::string(name);
    return from_sjis(name);
}

}  // namespace locale_text
