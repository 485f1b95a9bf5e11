/*
 * Builds the benchmark inputs in memory from a seeded generator. Each text routine starts its own
 * Rng and appends whole lines or updates until the requested size is reached, so equal arguments
 * give equal bytes. make_workload picks the routine; only Japanese text goes on through convert,
 * which ends the process if iconv fails.
 */
#include "bench/workloads.h"

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/sjis.h"

namespace bench {

namespace {

// xorshift64*: the same sequence on every machine and library.
struct Rng {
    // Must not be zero: the shifts and xors would then yield zero for ever.
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint32_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        // The upper half of the product is returned because its low bits are the less random ones.
        return static_cast<uint32_t>((s * 2685821657736338717ull) >> 32);
    }
    // n must be positive; the result runs from 0 to n - 1.
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    // Both ends are included: range(40, 79) is 40 + below(40), so 40 to 79.
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
};

// Each generator adds its own small offset, which gives it a separate sequence. Changing the value
// changes every workload, so results from before and after no longer compare.
constexpr uint64_t seed = 0x646f72766b2d3038ull;

char printable(Rng& r) { return static_cast<char>(r.range(0x20, 0x7E)); }

std::string ascii_lines(size_t bytes) {
    Rng r(seed);
    std::string out;
    while (out.size() < bytes) {
        // At most 79 characters, so a line never fills an 80-column row and only the CR LF moves
        // down.
        int n = r.range(40, 79);
        for (int i = 0; i < n; ++i) out += printable(r);
        out += "\r\n";
    }
    return out;
}

// Build-log-like lines, mostly short, so the screen scrolls every few bytes.
std::string scroll_flood(size_t bytes) {
    Rng r(seed + 1);
    std::string out;
    while (out.size() < bytes) {
        // One line in four has 0 to 8 characters, the others 10 to 60: about 29 bytes a line with
        // CR LF, or some 35 lines in a 1024-byte batch.
        int n = r.below(4) == 0 ? r.range(0, 8) : r.range(10, 60);
        for (int i = 0; i < n; ++i) out += printable(r);
        out += "\r\n";
    }
    return out;
}

// Leaves the sequence open; the caller adds further parameters and the final byte, as in csi(5) +
// ";10H".
std::string csi(int a) { return "\x1b[" + std::to_string(a); }

// What a full-screen program sends: addressing, SGR 0/1/4/7, erase line,
// a scroll region moved by LF and reverse index, short runs of text.
std::string redraw(size_t bytes) {
    Rng r(seed + 2);
    // The count must match the below(7) that picks from it.
    static const char* const sgr[] = {"\x1b[0m", "\x1b[1m", "\x1b[4m", "\x1b[7m", "\x1b[0;1m", "\x1b[m", "\x1b[0;7m"};
    std::string out;
    while (out.size() < bytes) {
        if (r.below(40) == 0) out += "\x1b[H\x1b[2J";
        int updates = r.range(5, 30);
        for (int u = 0; u < updates; ++u) {
            // Text may start near the right edge: 24 characters from column 70 run past column 80,
            // so margin handling is exercised too.
            out += csi(r.range(1, 25)) + ";" + std::to_string(r.range(1, 80)) + "H";
            if (r.below(3) == 0) out += sgr[r.below(7)];
            int n = r.range(1, 24);
            for (int i = 0; i < n; ++i) out += printable(r);
            if (r.below(4) == 0) out += "\x1b[K";
        }
        if (r.below(3) == 0) {
            // The ranges cannot meet, so top stays above bottom and the region has at least five
            // rows.
            int top = r.range(2, 10), bottom = r.range(14, 24);
            out += csi(top) + ";" + std::to_string(bottom) + "r";
            // LF scrolls the region only from its bottom row, and ESC M only from its top row,
            // hence the addressing before each.
            out += csi(bottom) + "H";
            for (int k = r.range(1, 4); k > 0; --k) out += "\n";
            out += csi(top) + "H\x1bM";
            // Back to the full screen, or later updates would scroll inside this region.
            out += "\x1b[r";
        }
        out += "\x1b[0m\x1b[25;1H";
    }
    return out;
}

// JIS X 0208 as EUC-JP: hiragana, katakana and level-1 kanji, with a few
// ASCII words between them.
std::string japanese_euc(size_t bytes) {
    Rng r(seed + 3);
    std::string out;
    while (out.size() < bytes) {
        int chars = r.range(10, 38);
        for (int i = 0; i < chars; ++i) {
            int kind = r.below(10);
            int j1, j2;
            if (kind < 3) {
                j1 = 0x24, j2 = r.range(0x21, 0x73);  // hiragana
            } else if (kind < 5) {
                j1 = 0x25, j2 = r.range(0x21, 0x76);  // katakana
            } else if (kind < 9) {
                // These rows are full in JIS X 0208, while row 0x4F is only partly assigned; an
                // unassigned pair could make iconv fail.
                j1 = r.range(0x30, 0x4E), j2 = r.range(0x21, 0x7E);  // kanji
            } else {
                out += ' ';
                for (int k = r.range(2, 6); k > 0; --k) out += static_cast<char>(r.range('a', 'z'));
                out += ' ';
                continue;
            }
            // EUC-JP is the JIS pair with the high bits set: 0x30 0x21 becomes 0xB0 0xA1.
            out += static_cast<char>(j1 | 0x80);
            out += static_cast<char>(j2 | 0x80);
        }
        out += "\r\n";
    }
    return out;
}

// Words in several scripts as UTF-8, lines of up to 70 columns: each word
// from one script's range, now and then a combining mark after a letter.
std::string scripts_utf8(size_t bytes) {
    Rng r(seed + 4);
    struct Script {
        uint32_t first, last;
        int width;
    };
    // The width must match the range, since the line length is counted with it; below(9) must
    // match the number of entries.
    static const Script scripts[] = {
        {'a', 'z', 1},         {0xE0, 0xFF, 1},       {0x3B1, 0x3C9, 1},     {0x430, 0x44F, 1},
        {0x2500, 0x257F, 1},   {0x4E00, 0x9FA0, 2},   {0x3041, 0x3093, 2},   {0xAC00, 0xD7A0, 2},
        {0x1F600, 0x1F64F, 2},
    };
    std::string out;
    while (out.size() < bytes) {
        int columns = 0;
        while (columns < 60) {
            const Script& s = scripts[r.below(9)];
            // A word stops early at the limit: from column 59 a wide one gets five characters, to
            // 69, as a sixth would reach 71.
            for (int k = r.range(2, 8); k > 0 && columns + s.width <= 70; --k) {
                sjis::append_utf8(out, s.first + static_cast<uint32_t>(r.below(static_cast<int>(s.last - s.first + 1))));
                columns += s.width;
                // The mark takes no column of its own, so the count stays as it is.
                if (s.width == 1 && r.below(12) == 0) sjis::append_utf8(out, 0x300 + static_cast<uint32_t>(r.below(0x20)));
            }
            out += ' ';
            ++columns;
        }
        out += "\r\n";
    }
    return out;
}

std::string convert(const std::string& text, const char* to) {
    iconv_t cd = iconv_open(to, "EUC-JP");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "iconv cannot convert EUC-JP to %s\n", to);
        std::exit(2);
    }
    // Room for the worst growth, as iconv gets no second buffer. In ISO-2022-JP a kanji and a
    // four-byte word, 6 bytes, become 12 with their two escapes.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* o = out.data();
    size_t o_left = out.size();
    // The second call, with no input, writes any closing escape a stateful code still owes, so it
    // must follow the conversion and come before the resize.
    if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &o, &o_left) == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "iconv failed on the Japanese workload (%s)\n", to);
        std::exit(2);
    }
    iconv_close(cd);
    out.resize(out.size() - o_left);
    return out;
}

}  // namespace

// bench_workload matches its argument against these names, and the benchmarks print them in their
// results.
const char* workload_name(Workload w) {
    switch (w) {
    case Workload::ascii: return "ascii";
    case Workload::japanese: return "japanese";
    case Workload::redraw: return "redraw";
    case Workload::scroll: return "scroll";
    case Workload::scripts: return "scripts";
    }
    return "?";
}

const char* code_name(Code c) {
    switch (c) {
    case Code::sjis: return "sjis";
    case Code::euc: return "euc";
    case Code::jis7: return "jis7";
    case Code::jis8: return "jis8";
    case Code::utf8: return "utf8";
    }
    return "?";
}

std::string make_workload(Workload w, Code code, size_t bytes) {
    switch (w) {
    case Workload::ascii: return ascii_lines(bytes);
    case Workload::scroll: return scroll_flood(bytes);
    case Workload::redraw: return redraw(bytes);
    case Workload::scripts: return scripts_utf8(bytes);
    // Only Japanese depends on the code; the cases above ignore it.
    case Workload::japanese: break;
    }
    std::string euc = japanese_euc(bytes);
    switch (code) {
    case Code::euc: return euc;
    case Code::sjis: return convert(euc, "SHIFT_JIS");
    // 8-bit JIS carries kanji as 7-bit pairs after ESC $ B, like ISO-2022-JP;
    // this text has no half-width kana, so the two streams are the same.
    case Code::jis7:
    case Code::jis8: return convert(euc, "ISO-2022-JP");
    case Code::utf8: return convert(euc, "UTF-8");
    }
    return euc;
}

}  // namespace bench
