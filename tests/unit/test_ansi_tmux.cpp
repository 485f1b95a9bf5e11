// The -ansi profile against tmux: random streams of common VT100/VT102
// sequences with colours, attributes and line drawing must leave the same
// characters, styles and cursor as tmux shows for the same bytes, read back
// with capture-pane -e.
#include <random>
#include <sstream>

#include "tests/unit/ansi_fixture.h"
#include "tests/unit/tmux_oracle.h"

namespace {

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";
constexpr int rows = 24, cols = 80;

// One row as "character, then its style when it differs from the one
// before" text: "{1021}ab{0}c". Trailing blanks are dropped whatever their
// style, as capture-pane drops them.
struct StyledRow {
    std::vector<std::string> chars;
    std::vector<uint16_t> styles;
    std::string text() const {
        size_t n = chars.size();
        while (n > 0 && chars[n - 1] == " ") --n;
        std::ostringstream s;
        uint16_t last = 0;
        for (size_t i = 0; i < n; ++i) {
            if (styles[i] != last) s << '{' << std::hex << styles[i] << '}';
            last = styles[i];
            s << chars[i];
        }
        return s.str();
    }
};

uint16_t colour_value(int n) { return static_cast<uint16_t>(n + 1); }

// The SGR parameters tmux writes in a capture, applied to a style.
void apply_sgr(const std::vector<int>& p, uint16_t& style) {
    if (p.empty()) style = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const int v = p[i];
        auto set_fg = [&](int n) { style = static_cast<uint16_t>((style & ~ext::fg_mask) | (n < 0 ? 0 : colour_value(n))); };
        auto set_bg = [&](int n) {
            style = static_cast<uint16_t>((style & ~ext::bg_mask) | ((n < 0 ? 0 : colour_value(n)) << ext::bg_shift));
        };
        if (v == 0) style = 0;
        else if (v == 1) style |= ext::bold;
        else if (v == 2) style |= ext::faint;
        else if (v == 4) style |= ext::underline;
        else if (v == 5) style |= ext::blink;
        else if (v == 7) style |= ext::reverse;
        else if (v == 8) style |= ext::hidden;
        else if (v >= 30 && v <= 37) set_fg(v - 30);
        else if (v >= 90 && v <= 97) set_fg(v - 90 + 8);
        else if (v == 39) set_fg(-1);
        else if (v >= 40 && v <= 47) set_bg(v - 40);
        else if (v >= 100 && v <= 107) set_bg(v - 100 + 8);
        else if (v == 49) set_bg(-1);
        else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            if (v == 38) set_fg(p[i + 2]);
            else set_bg(p[i + 2]);
            i += 2;
        }
    }
}

// capture-pane -e text into styled rows: SGR sequences change the style,
// SO ... SI marks line-drawing letters.
std::vector<StyledRow> parse_capture(const std::string& text) {
    std::vector<StyledRow> out;
    std::istringstream lines(text);
    std::string line;
    // Both carry on from one line to the next, as tmux writes them.
    uint16_t style = 0;
    bool graphics = false;
    while (std::getline(lines, line)) {
        StyledRow row;
        for (size_t i = 0; i < line.size();) {
            const unsigned char b = static_cast<unsigned char>(line[i]);
            if (b == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
                size_t j = i + 2;
                std::vector<int> params;
                int value = 0;
                bool any = false;
                while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == ';')) {
                    if (line[j] == ';') {
                        params.push_back(value);
                        value = 0;
                    } else {
                        value = value * 10 + (line[j] - '0');
                    }
                    any = true;
                    ++j;
                }
                if (any) params.push_back(value);
                if (j < line.size() && line[j] == 'm') apply_sgr(params, style);
                i = j + 1;
                continue;
            }
            if (b == 0x0E) {
                graphics = true;
                ++i;
                continue;
            }
            if (b == 0x0F) {
                graphics = false;
                ++i;
                continue;
            }
            size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            std::string ch = line.substr(i, len);
            if (graphics && len == 1) ch = utf8_of(dec_graphics(b));
            row.chars.push_back(ch);
            row.styles.push_back(style);
            i += len;
        }
        out.push_back(row);
    }
    return out;
}

StyledRow my_row(int r) {
    StyledRow row;
    for (int c = 0; c < screen.cols; ++c) {
        const size_t i = static_cast<size_t>(r) * screen.cols + c;
        const uint32_t cp = ext::code_of(screen.ext[i]);
        row.chars.push_back(utf8_of(cp != 0 ? cp : (screen.buffer[i] & 0xFFu)));
        row.styles.push_back(ext::style_of(screen.ext[i]));
    }
    return row;
}

class AnsiTmux : public AnsiTest {
protected:
    void SetUp() override {
        if (!tmux_oracle::available()) GTEST_SKIP() << "tmux not installed";
        AnsiTest::SetUp();
    }

    void expect_same_as_tmux(const std::string& bytes) {
        tmux_oracle::Server server;
        tmux_oracle::write_file(server.path("bytes"), bytes);
        const std::string script = "stty -opost -echo\ncat " + server.path("bytes") +
                                   "\nprintf '\\033]2;%s\\033\\\\' emu-done\nexec sleep 60\n";
        ASSERT_TRUE(server.start(script, rows, cols));
        ASSERT_TRUE(server.wait_title("emu-done"));
        const std::vector<StyledRow> want = parse_capture(server.output("capture-pane -p -e -t 0"));
        const tmux_oracle::Screen cursor = server.capture();
        ASSERT_EQ(want.size(), static_cast<size_t>(rows)) << "tmux gave no screen";
        begin(rows, cols);
        feed(sjis_receive, bytes);
        for (int r = 0; r < rows; ++r) EXPECT_EQ(my_row(r).text(), want[r].text()) << "row " << r;
        EXPECT_EQ(screen.cursor_row, cursor.cursor_row);
        EXPECT_EQ(screen.cursor_col, cursor.cursor_col);
    }
};

std::string cup(int r, int c) { return CSI + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H"; }

// Random streams. A line left full waiting to wrap is followed only by text,
// CR or an absolute move: where a VT100 and tmux part (BS, erasing and
// editing on the wrap position, the home after DECSTBM in origin mode) is
// left to the action tests.
std::string random_stream(unsigned seed, int ops = 250) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto number = [&]() { return pick(4) == 0 ? std::string() : std::to_string(pick(12)); };
    std::string s = CSI + "2J" + CSI + "H";
    bool may_be_full = false;
    int top = 0, bottom = rows - 1, origin = 0;
    bool background = false;
    for (int op = 0; op < ops; ++op) {
        const int kind = pick(24);
        if (may_be_full && kind >= 4) {
            s += cup(pick(rows), pick(cols));
            may_be_full = false;
        }
        switch (kind) {
        case 0:
        case 1: {  // text, perhaps in line drawing
            int len = 1 + pick(100);
            // A wrap that scrolls gives tmux's new line the default
            // background, a VT100's the current one: with a background that
            // may be set, the text fits on its line.
            if (background) {
                len = 1 + pick(cols - 2);
                s += cup(pick(rows), pick(cols - len));
            }
            for (int i = 0; i < len; ++i) s += static_cast<char>(pick(3) == 0 ? 'j' + pick(14) : 'A' + pick(26));
            may_be_full = true;
            break;
        }
        case 2: s += "\r"; may_be_full = false; break;
        case 3: s += cup(pick(rows), pick(cols)); may_be_full = false; break;
        case 4: {  // SGR, one to four parameters
            static const int values[] = {0, 1, 2, 4, 5, 7, 8, 22, 24, 25, 27, 28, 30, 31, 32, 33, 34, 35, 36, 37, 39,
                                         40, 41, 42, 43, 44, 45, 46, 47, 49, 90, 93, 96, 97, 100, 103, 107};
            s += CSI;
            const int n = 1 + pick(4);
            for (int i = 0; i < n; ++i) {
                const int v = values[pick(sizeof values / sizeof *values)];
                s += (i ? ";" : "") + std::to_string(v);
                if (v == 0 || v == 49) background = false;
                if ((v >= 40 && v <= 47) || v >= 100) background = true;
            }
            s += "m";
            break;
        }
        case 5: s += CSI + std::to_string(pick(3)) + "K"; break;
        case 6: s += CSI + std::to_string(pick(3)) + "J"; break;
        case 7: s += "\n"; break;
        case 8: s += ESC + "M"; break;
        case 9: s += CSI + number() + "ABCD"[pick(4)]; break;
        case 10: s += "\t"; break;
        case 11: s += CSI + "C\b"; break;  // tmux takes BS at column 0 back onto a wrapped line
        case 12: {
            top = pick(12);
            bottom = top + 1 + pick(rows - top - 1);
            // tmux homes to the screen's corner even in origin mode, a VT100
            // to the region's: a move follows at once.
            s += CSI + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r" + cup(pick(rows), pick(cols));
            break;
        }
        case 13: s += CSI + number() + "@PX"[pick(3)]; break;
        case 14: {
            // Outside the region tmux moves lines of the whole screen, a VT102
            // none: the cursor goes into the region first (a restored cursor
            // may have brought origin mode back, so it is set).
            origin = 0;
            s += CSI + "?6l" + cup(top + pick(bottom - top + 1), pick(cols)) + CSI + number() + "LM"[pick(2)];
            break;
        }
        case 15: s += CSI + number() + "Gd"[pick(2)]; break;
        case 16:
            if (pick(2)) {
                s += ESC + "7";
            } else {
                s += ESC + "8";
                background = true;  // whatever was saved
            }
            break;
        case 17: s += ESC + (pick(2) ? "(0" : "(B"); break;
        case 18: s += pick(2) ? ESC + ")0\x0e" : std::string("\x0f"); break;
        case 19: s += ESC + "E"; break;
        case 20: s += pick(2) ? ESC + "H" : CSI + (pick(2) ? "3g" : "g"); break;
        case 21: {
            // tmux makes room before it wraps, so the first character on
            // the new line overwrites: insert mode stays inside one line.
            s += cup(pick(rows), pick(cols - 8)) + CSI + "4h";
            for (int i = pick(6); i >= 0; --i) s += static_cast<char>('a' + pick(26));
            s += CSI + "4l";
            break;
        }
        case 22:
            origin = pick(2);
            s += CSI + (origin ? "?6h" : "?6l");
            break;
        case 23: s += CSI + (pick(2) ? "?7h" : "?7l"); break;
        }
    }
    return s;
}

TEST_F(AnsiTmux, FixedStreams) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ls --color", CSI + "0m" + CSI + "01;34mbin" + CSI + "0m  " + CSI + "01;32mrun.sh" + CSI + "0m  " + CSI +
                           "40;31;01mbroken" + CSI + "0m  " + CSI + "30;42mdir" + CSI + "0m\r\n"},
        {"a box in line drawing", ESC + "(0" + cup(2, 2) + "lqqqqk" + cup(3, 2) + "x    x" + cup(4, 2) + "mqqqqj" +
                                      ESC + "(B" + cup(3, 4) + "ok"},
        {"attributes add up", CSI + "1mA" + CSI + "4mB" + CSI + "7mC" + CSI + "22mD" + CSI + "24;27mE" + CSI +
                                  "5;2mF" + CSI + "8mG" + CSI + "0mH"},
        {"erase in a colour", "text" + CSI + "44m" + CSI + "1;3H" + CSI + "K" + CSI + "3;1H" + CSI + "2K" + CSI +
                                  "10;10H" + CSI + "1J"},
        {"insert mode and editing", "abcdefghij" + CSI + "1;3H" + CSI + "4hXY" + CSI + "4l" + CSI + "2P" + CSI +
                                        "3@" + CSI + "2X"},
        {"origin mode and region", CSI + "5;10r" + CSI + "?6h" + CSI + "1;1Htop" + CSI + "20;1Hlow\n\n\n\n\n\n\n" +
                                       CSI + "?6l" + CSI + "1;1Hhome"},
        {"no autowrap", CSI + "?7l" + std::string(100, 'x') + "\r\n" + CSI + "?7h" + std::string(100, 'y')},
        {"tab stops", CSI + "3g" + CSI + "1;5H" + ESC + "H" + CSI + "1;30H" + ESC + "H\r\ta\tb\tc"},
        {"controls inside sequences", "abc" + CSI + "2\bC" + "X" + CSI + "\r" + "3CY" + "\r\n" + CSI + "1\n;" +
                                          "1HZ"},
        {"strings are dropped", ESC + "]0;title\x07" + "a" + ESC + "P1;2|x\x1b\\b" + ESC + "_apc\x1b\\c"},
        {"index and next line", cup(23, 5) + "\n" + ESC + "Dx" + ESC + "E" + "y" + cup(0, 3) + ESC + "Mz"},
        {"alignment", "junk" + ESC + "#8" + CSI + "12;40Hmid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_tmux(c.bytes);
    }
}

// A character in the last column of every row, so that no blank is a
// trailing one that capture-pane would drop: their styles are compared too.
std::string reveal() {
    std::string s = CSI + "?6l" + CSI + "?7l" + CSI + "0m" + ESC + "(B\x0f";
    for (int r = 0; r < rows; ++r) s += cup(r, cols - 1) + "#";
    return s;
}

TEST_F(AnsiTmux, RandomStreams) {
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        const std::string stream = random_stream(seed);
        expect_same_as_tmux(stream);
        expect_same_as_tmux(stream + reveal());
    }
}

}  // namespace
