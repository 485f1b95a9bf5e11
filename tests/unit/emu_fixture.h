// Helpers for the emulation tests: a small in-memory screen with known
// contents, feeding bytes through a receive routine, reading cells back.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/kanji.h"
#include "emulation/vt_parser.h"
#include "screen/screen.h"
#include "tests/unit/support.h"

using ReceiveFn = void (*)(const unsigned char*, int);

inline void feed(ReceiveFn receive, const std::string& bytes) {
    receive(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Low bytes of one row of the screen buffer, trailing blanks removed.
inline std::string row_chars(int row) {
    std::string s;
    for (int c = 0; c < screen.cols; ++c)
        s += static_cast<char>(screen.buffer[row * screen.cols + c] & 0xFF);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline std::vector<std::string> all_rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < screen.rows; ++r) rows.push_back(row_chars(r));
    return rows;
}

inline uint16_t cell(int row, int col) { return screen.buffer[row * screen.cols + col]; }

// Row r filled with the letter 'a' + r, cursor at the top-left, region the
// whole screen, everything flushed.
inline void fill_letters() {
    for (int r = 0; r < screen.rows; ++r)
        for (int c = 0; c < screen.cols; ++c)
            screen.buffer[r * screen.cols + c] =
                static_cast<uint16_t>(screen.attribute_cell | static_cast<uint16_t>('a' + r));
    screen.cursor_row = 0;
    screen.cursor_col = 0;
    screen_flush();
}

// Fresh screen of rows × cols and a reset emulation, scripted link installed.
class EmulationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::copy(std::begin(colour_table), std::end(colour_table), saved_colours);
        start(6, 10);
    }
    void TearDown() override { std::copy(std::begin(saved_colours), std::end(saved_colours), colour_table); }

    void start(int rows, int cols) {
        use_memory_screen(rows, cols);
        scripted::install();
        emulation_reset();
        screen.saved_cursor_row = 0;
        screen.saved_cursor_col = 0;
        screen.saved_attribute = 0;
        screen.cursor_row = 0;
        screen.cursor_col = 0;
    }

    uint8_t saved_colours[8] = {};
};
