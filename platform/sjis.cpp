#include "platform/sjis.h"

#include <iconv.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace sjis {
namespace {

constexpr int trail_count = 0xFD - 0x40;  // 0x40..0xFC, 0x7F left unused

int lead_index(uint8_t lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31; }

struct Tables {
    std::vector<uint32_t> forward;                   // [lead_index * trail_count + trail - 0x40]
    std::vector<std::pair<uint32_t, uint16_t>> back;  // sorted by code point
};

// Converts in -> out with cd; returns the bytes written or -1.
int convert(iconv_t cd, const char* in, size_t in_len, char* out, size_t out_size) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    char* op = out;
    size_t il = in_len, ol = out_size;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return -1;
    return static_cast<int>(op - out);
}

uint32_t decode_utf32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24;
}

Tables build() {
    Tables t;
    t.forward.assign(60 * trail_count, 0);
    iconv_t to_unicode = iconv_open("UTF-32LE", "CP932");
    iconv_t to_sjis = iconv_open("CP932", "UTF-32LE");
    if (to_unicode == reinterpret_cast<iconv_t>(-1)) return t;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!is_lead(static_cast<uint8_t>(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (!is_trail(static_cast<uint8_t>(trail))) continue;
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char out[8];
            if (convert(to_unicode, in, 2, out, sizeof out) != 4) continue;
            uint32_t cp = decode_utf32(out);
            // A pair must stand for one printable character.
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0x10FFFF) continue;
            t.forward[lead_index(static_cast<uint8_t>(lead)) * trail_count + trail - 0x40] = cp;
        }
    }
    iconv_close(to_unicode);
    if (to_sjis == reinterpret_cast<iconv_t>(-1)) return t;
    // Several pairs can stand for one character (the NEC and IBM extensions);
    // the converter's own choice back is the one to type.
    std::vector<uint32_t> points;
    for (uint32_t cp : t.forward)
        if (cp != 0) points.push_back(cp);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (uint32_t cp : points) {
        char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8 & 0xFF),
                      static_cast<char>(cp >> 16 & 0xFF), static_cast<char>(cp >> 24)};
        char out[8];
        if (convert(to_sjis, in, 4, out, sizeof out) != 2) continue;
        uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]));
        t.back.emplace_back(cp, code);
    }
    iconv_close(to_sjis);
    return t;
}

const Tables& tables() {
    static std::once_flag once;
    static Tables t;
    std::call_once(once, [] { t = build(); });
    return t;
}

// Characters the table lacks that the converter still takes one way, such as
// U+301C WAVE DASH for the code of U+FF5E FULLWIDTH TILDE, which is what input
// methods type. Only a pair counts: a one-byte answer (U+00A5 YEN SIGN as
// 0x5C) would stand for another character. One converter, used under a lock.
int converter_pair(uint32_t cp) {
    static std::mutex lock;
    static iconv_t cd = reinterpret_cast<iconv_t>(-1);
    static bool opened = false;
    std::lock_guard<std::mutex> guard(lock);
    if (!opened) {
        cd = iconv_open("CP932", "UTF-32LE");
        opened = true;
    }
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    const char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8 & 0xFF),
                        static_cast<char>(cp >> 16 & 0xFF), static_cast<char>(cp >> 24)};
    char out[8];
    if (convert(cd, in, 4, out, sizeof out) != 2) return -1;
    const uint8_t lead = static_cast<uint8_t>(out[0]);
    const uint8_t trail = static_cast<uint8_t>(out[1]);
    if (!is_lead(lead) || !is_trail(trail)) return -1;
    return lead << 8 | trail;
}

}  // namespace

uint32_t pair_to_unicode(uint8_t lead, uint8_t trail) {
    if (!is_lead(lead) || !is_trail(trail)) return 0;
    return tables().forward[lead_index(lead) * trail_count + trail - 0x40];
}

int from_unicode(uint32_t code_point) {
    if (code_point < 0x80) return static_cast<int>(code_point);
    if (code_point >= 0xFF61 && code_point <= 0xFF9F) return static_cast<int>(code_point - 0xFF61 + 0xA1);
    const auto& back = tables().back;
    auto it = std::lower_bound(back.begin(), back.end(), std::make_pair(code_point, uint16_t{0}));
    if (it != back.end() && it->first == code_point) return it->second;
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return -1;
    return converter_pair(code_point);
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace sjis
