// glibc's iconv as the oracle for the code conversions.
#pragma once
#include <iconv.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

// Converts `in`; false when iconv refuses any of it.
inline bool iconv_convert(const char* from, const char* to, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string src = in;
    char buf[4096];
    char* ip = src.data();
    size_t il = src.size();
    out->clear();
    bool ok = true;
    for (;;) {
        char* op = buf;
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        out->append(buf, static_cast<size_t>(op - buf));
        if (r != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {  // the closing shift sequence of stateful codes
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, &op, &ol);
        out->append(buf, static_cast<size_t>(op - buf));
    }
    iconv_close(cd);
    return ok;
}

// The JIS X 0208 cells glibc's EUC-JP knows, as (j1, j2).
inline std::vector<std::pair<int, int>> defined_jis_cells() {
    std::vector<std::pair<int, int>> cells;
    for (int j1 = 0x21; j1 <= 0x7E; ++j1)
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            std::string euc{static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)};
            std::string utf8;
            if (iconv_convert("EUC-JP", "UTF-8", euc, &utf8)) cells.emplace_back(j1, j2);
        }
    return cells;
}
