// Reproducible benchmark inputs: every workload is generated from a fixed
// seed, so each run (and each peer) is fed exactly the same bytes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

enum class Workload {
    ascii,        // printable ASCII lines
    japanese,     // Japanese text: kana, kanji and some ASCII, in one of five codes
    redraw,       // escape-heavy full-screen redraw
    scroll,       // a scroll flood: short lines that keep the screen scrolling
    scripts,      // UTF-8 only: Latin, Greek, Cyrillic, box drawing, CJK, Hangul, emoji, marks
};

enum class Code { sjis, euc, jis7, jis8, utf8 };

const char* workload_name(Workload w);
const char* code_name(Code c);

// About `bytes` bytes of the workload (whole lines or whole updates). For
// Japanese the text is generated once and converted with iconv, so every code
// carries the same characters; the others are the same bytes in every code.
std::string make_workload(Workload w, Code code, size_t bytes);

}  // namespace bench
