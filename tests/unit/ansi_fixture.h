// The -ansi profile on a small in-memory screen with extended cells: rows
// read back as UTF-8 with the code points the cells hold, styles per cell.
#pragma once
#include <string>
#include <vector>

#include "emulation/ansi_actions.h"
#include "platform/console.h"
#include "tests/unit/emu_fixture.h"
#include "tests/unit/screen_picture.h"

inline std::string utf8_of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// One row: a cell's code point where it has one, else its low byte;
// trailing blanks removed.
inline std::string ansi_row(int row) {
    std::string s;
    int kept = 0;
    for (int c = 0; c < screen.cols; ++c) {
        const size_t i = static_cast<size_t>(row) * screen.cols + c;
        const uint32_t cp = screen.ext != nullptr ? ext::code_of(screen.ext[i]) : 0;
        const uint32_t ch = cp != 0 ? cp : (screen.buffer[i] & 0xFFu);
        s += utf8_of(ch);
        if (ch != ' ') kept = static_cast<int>(s.size());
    }
    s.resize(static_cast<size_t>(kept));
    return s;
}

inline std::vector<std::string> ansi_rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < screen.rows; ++r) rows.push_back(ansi_row(r));
    return rows;
}

inline uint16_t style_at(int row, int col) {
    return screen.ext == nullptr ? 0 : ext::style_of(screen.ext[static_cast<size_t>(row) * screen.cols + col]);
}

// Foreground or background value for colour n (0-15).
constexpr uint16_t fg(int n) { return static_cast<uint16_t>(n + 1); }
constexpr uint16_t bg(int n) { return static_cast<uint16_t>((n + 1) << ext::bg_shift); }

class AnsiTest : public EmulationTest {
protected:
    void SetUp() override {
        EmulationTest::SetUp();
        begin(6, 10);
    }
    void TearDown() override {
        restore_default_profile();
        EmulationTest::TearDown();
    }

    // A fresh rows x cols screen with the plane, the -ansi profile reset and
    // the cursor home.
    void begin(int rows, int cols) {
        screen_state_reset();
        console_use_memory(rows, cols);
        console_use_ext(true);
        static char empty[] = "";
        display_setup(DisplayOptions{}, empty);
        scripted::install();
        emulation_with_ansi(&sjis_emulation)->reset();
        screen.saved_cursor_row = screen.saved_cursor_col = 0;
        screen.cursor_row = 0;
        screen.cursor_col = 0;
    }
};
