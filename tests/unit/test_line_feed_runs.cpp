// Line feeds that come in a run are taken in one step, the region scrolled
// once by as many rows (screen_scroll_up_lines): the screen, its words, the
// changed span, the shows and the cursor come out as with one line feed, or
// one scroll, at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "emulation/emulation.h"
#include "emulation/kanji.h"
#include "emulation/utf8.h"
#include "emulation/vt_parser.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/unit/screen_picture.h"
#include "tests/unit/support.h"

namespace {

const std::string ESC = "\x1b";

class LineFeedRuns : public ::testing::Test {
protected:
    void TearDown() override { restore_default_profile(); }
};

// A screen of rows x 5 whose rows hold text, those in `styled_rows` in a
// style (so that their words are not all zero).
void fill_rows(int rows, const std::vector<int>& styled_rows, bool ext) {
    use_memory_screen(rows, 5, ext);
    screen.styled = ext;
    for (int r = 0; r < rows; ++r) {
        const bool styled = std::find(styled_rows.begin(), styled_rows.end(), r) != styled_rows.end();
        screen.current_style = ext && styled ? static_cast<uint16_t>(ext::bold | (r + 1)) : 0;
        set_attribute(static_cast<uint8_t>(0x10 + r));
        screen.cursor_row = r;
        screen.cursor_col = 0;
        const std::string text = std::string(1, static_cast<char>('a' + r)) + "bcde";
        screen_put_ascii_run(reinterpret_cast<const unsigned char*>(text.data()), 5);
    }
    screen_flush();
}

TEST_F(LineFeedRuns, ScrollOfManyRowsAsThatManyScrollsOfOne) {
    struct Region {
        int top, bottom;
    };
    const int rows = 8;
    // The whole screen, most of it (the window slides), a few rows, one row.
    const Region regions[] = {{0, 7}, {1, 7}, {0, 6}, {2, 4}, {5, 5}, {3, 7}};
    const std::vector<int> styled_sets[] = {{}, {3}, {2, 5}, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4}};
    for (bool ext : {false, true})
        for (uint16_t blank_style : {uint16_t{0}, uint16_t{2 << ext::bg_shift}})
            for (const Region& g : regions)
                for (const std::vector<int>& styled : styled_sets)
                    for (bool from_cursor : {false, true})
                        for (int n = 1; n <= 10; ++n) {
                            if (!ext && (blank_style != 0 || !styled.empty())) continue;
                            SCOPED_TRACE((ext ? "ext" : "cells") + std::string(blank_style ? " bg" : "") + " region " +
                                         std::to_string(g.top) + "-" + std::to_string(g.bottom) + " styled rows " +
                                         std::to_string(styled.size()) + (from_cursor ? " from a row" : "") +
                                         " n " + std::to_string(n));
                            // A delete of lines scrolls from the row after the cursor.
                            const int first = from_cursor ? g.top + 2 : g.top;
                            // Three rounds, so that a window that slides also goes back.
                            auto run = [&](bool at_once) {
                                fill_rows(rows, styled, ext);
                                screen.scroll_top = g.top;
                                screen.scroll_bottom = g.bottom;
                                std::vector<ScreenPicture> pictures;
                                for (int round = 0; round < 3; ++round) {
                                    screen.current_style = blank_style;
                                    set_attribute(static_cast<uint8_t>(0x31 + round));
                                    if (at_once)
                                        screen_scroll_up_lines(first, g.bottom, n);
                                    else
                                        for (int i = 0; i < n; ++i) screen_scroll_up(first, g.bottom);
                                    pictures.push_back(take_screen_picture());
                                    // Styled text in the region after it, which a
                                    // row wrongly taken for zeros would lose.
                                    screen.current_style = ext ? ext::underline : 0;
                                    screen.cursor_row = g.bottom;
                                    screen.cursor_col = 1;
                                    screen_put_ascii_run(reinterpret_cast<const unsigned char*>("xy"), 2);
                                    screen_flush();
                                }
                                return pictures;
                            };
                            EXPECT_EQ(run(true), run(false));
                        }
}

// The rows a scroll of many rows brings in hold the blank's words, and the
// screen must know they do: text in the default style written over them
// afterwards (words 0) replaces those words as it does after single scrolls.
TEST_F(LineFeedRuns, RowsBroughtInTakeDefaultTextAsAfterSingleScrolls) {
    struct Case {
        int top, bottom, n;
    };
    const int rows = 8;
    const Case cases[] = {{0, 7, 1}, {0, 7, 3}, {1, 7, 2}, {2, 4, 2}, {2, 4, 5}, {3, 7, 4}, {0, 6, 8}};
    const std::vector<int> styled_sets[] = {{}, {2, 5}, {0, 1, 2, 3, 4, 5, 6, 7}};
    for (uint16_t blank_style : {uint16_t{0}, uint16_t{2 << ext::bg_shift}})
        for (const Case& c : cases)
            for (const std::vector<int>& styled : styled_sets) {
                SCOPED_TRACE(std::string(blank_style ? "bg" : "default") + " region " + std::to_string(c.top) + "-" +
                             std::to_string(c.bottom) + " n " + std::to_string(c.n) + " styled rows " +
                             std::to_string(styled.size()));
                auto run = [&](bool at_once) {
                    fill_rows(rows, styled, true);
                    screen.scroll_top = c.top;
                    screen.scroll_bottom = c.bottom;
                    screen.current_style = blank_style;
                    if (at_once)
                        screen_scroll_up_lines(c.top, c.bottom, c.n);
                    else
                        for (int i = 0; i < c.n; ++i) screen_scroll_up(c.top, c.bottom);
                    screen.current_style = 0;
                    for (int r = 0; r < rows; ++r) {
                        screen.cursor_row = r;
                        screen.cursor_col = 1;
                        screen_put_ascii_run(reinterpret_cast<const unsigned char*>("pq"), 2);
                    }
                    screen_flush();
                    return take_screen_picture();
                };
                EXPECT_EQ(run(true), run(false));
            }
}

struct Code {
    const char* name;
    const EmulationOps* ops;
    const char* lf;  // a line feed in the code (the 7-bit code takes 0x8A as one)
};

ScreenPicture receive(const Code& code, bool ansi, bool smooth, const std::vector<std::string>& blocks) {
    const EmulationOps* ops = ansi ? emulation_with_ansi(code.ops) : code.ops;
    begin_receive_picture(9, 8, ansi || code.ops == &utf8_emulation, ops);
    screen.smooth = smooth;
    screen_flush();
    for (const std::string& b : blocks)
        ops->receive(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
    ScreenPicture p = take_screen_picture();
    screen.smooth = 0;
    return p;
}

TEST_F(LineFeedRuns, RunsOfLineFeedsAsOneAtATime) {
    const Code codes[] = {{"sjis", &sjis_emulation, "\n"},
                          {"euc", &euc_emulation, "\n"},
                          {"jis7", &jis7_emulation, "\x8a"},
                          {"jis8", &jis8_emulation, "\n"},
                          {"utf8", &utf8_emulation, "\n"}};
    // Text on every row, some of it in a style, then the cursor somewhere
    // and a run of line feeds.
    const std::string rows_text = ESC + "[1;1Haaaa" + ESC + "[2;1H" + ESC + "[1mbbbb" + ESC + "[3;1Hcccc" + ESC +
                                  "[4;1H" + ESC + "[7mdddd" + ESC + "[m" + ESC + "[5;1Heeee" + ESC + "[6;1Hffff" +
                                  ESC + "[7;1H" + ESC + "[4mgggg" + ESC + "[m" + ESC + "[8;1Hhhhh" + ESC + "[9;1Hiiii";
    struct Place {
        const char* name;
        std::string before;  // region and cursor
    };
    const Place places[] = {
        {"whole screen, last row", ESC + "[9;1H"},
        {"whole screen, above the bottom", ESC + "[6;3H"},
        {"region, at its bottom", ESC + "[3;7r" + ESC + "[7;2H"},
        {"region, inside it", ESC + "[3;7r" + ESC + "[4;2H"},
        {"region, above it", ESC + "[3;7r" + ESC + "[1;2H"},
        {"region, below it", ESC + "[3;7r" + ESC + "[8;2H"},
        {"region, on the screen's last row below it", ESC + "[3;7r" + ESC + "[9;2H"},
        {"one-row region", ESC + "[5;5r" + ESC + "[5;2H"},
        {"new-line mode", ESC + "[20h" + ESC + "[3;8r" + ESC + "[8;4H"},
        {"blanks in a colour", ESC + "[2;8r" + ESC + "[44m" + ESC + "[1m" + ESC + "[8;2H"},
    };
    for (const Code& code : codes)
        for (bool ansi : {false, true})
            for (bool smooth : {false, true})
                for (const Place& place : places)
                    for (int n = 1; n <= 11; n += (n < 4 ? 1 : 3)) {
                        std::string feeds;
                        for (int i = 0; i < n; ++i) feeds += code.lf;
                        const std::string in = rows_text + place.before + feeds + "zz" + feeds + "y" + feeds + "x";
                        SCOPED_TRACE(std::string(code.name) + (ansi ? " -ansi" : "") + (smooth ? " smooth " : " ") +
                                     place.name + " n " + std::to_string(n));
                        const ScreenPicture whole = receive(code, ansi, smooth, {in});
                        std::vector<std::string> bytes;
                        for (char c : in) bytes.emplace_back(1, c);
                        EXPECT_EQ(receive(code, ansi, smooth, bytes), whole) << "a byte at a time";
                        // Cut inside the first run of line feeds.
                        const size_t cut = rows_text.size() + place.before.size() + (n / 2) * strlen(code.lf);
                        EXPECT_EQ(receive(code, ansi, smooth, {in.substr(0, cut), in.substr(cut)}), whole)
                            << "cut at " << cut;
                    }
}

}  // namespace
