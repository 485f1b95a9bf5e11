// Where a VT100 and this emulation agree (cursor addressing, erasing,
// scrolling inside the region, wrapping at the last column), the screen text
// must be what tmux shows for the same bytes.
#include <random>

#include "tests/unit/emu_fixture.h"
#include "tests/unit/tmux_oracle.h"

namespace {

const std::string ESC = "\x1b";
constexpr int rows = 24, cols = 80;

// Takes positions from 0 and writes them from 1, as the sequence counts: cup(2, 10) gives ESC
// [3;11H.
std::string cup(int r, int c) { return ESC + "[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H"; }

class TmuxAgreement : public EmulationTest {
protected:
    void SetUp() override {
        // The skip returns before the base set-up, and googletest then leaves out the test body,
        // so a machine without tmux reports a skip and not a failure.
        if (!tmux_oracle::available()) GTEST_SKIP() << "tmux not installed";
        EmulationTest::SetUp();
    }

    void expect_same_as_tmux(const std::string& bytes) {
        const tmux_oracle::Screen want = tmux_oracle::show_bytes(bytes, rows, cols);
        // A missing or short screen must stop here, because the loop below reads 24 rows without
        // checking. The assertion leaves only this helper; the calling test goes on with its next
        // stream.
        ASSERT_EQ(want.rows.size(), static_cast<size_t>(rows)) << "tmux gave no screen";
        start(rows, cols);
        feed(sjis_receive, bytes);
        for (int r = 0; r < rows; ++r) EXPECT_EQ(row_chars(r), want.rows[r]) << "row " << r;
        EXPECT_EQ(screen.cursor_row, want.cursor_row);
        EXPECT_EQ(screen.cursor_col, want.cursor_col);  // both say cols for a full line
    }
};

std::string numbered_lines(int count, int width) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        std::string l = "L" + std::to_string(i) + ":";
        while (static_cast<int>(l.size()) < width) l += static_cast<char>('a' + (l.size() + i) % 26);
        s += l;
        // No line end follows the last line, otherwise 24 lines on a 24-row screen would scroll
        // the first one away.
        if (i + 1 < count) s += "\r\n";
    }
    return s;
}

TEST_F(TmuxAgreement, FixedStreams) {
    // The streams also go past the edges: row 50 and column 200 are beyond the screen, and
    // "abcdef\b\bX\rY\b\bZ" backs up once more at column 0, where the cursor stays, so Z replaces
    // Y and the line reads "ZbcdXf".
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"addressing", ESC + "[2J" + cup(0, 0) + "top" + cup(23, 0) + "bottom" + cup(11, 39) + "mid" +
                           ESC + "[5;70Hx" + ESC + "[;5Hy" + ESC + "[7Hz" + ESC + "[H" + ESC + "[3B" + ESC +
                           "[4C" + "w" + ESC + "[2A" + ESC + "[D" + "v" + ESC + "[50;200Hq"},
        // Erasing up to the cursor keeps the cursor's cell here, unlike a
        // VT100: modes 1 are compared in the action tests only.
        {"erase line", numbered_lines(24, 70) + cup(2, 10) + ESC + "[K" + cup(4, 10) + ESC + "[2K" + cup(5, 0) +
                           ESC + "[0K" + cup(6, 69) + ESC + "[K"},
        {"erase below", numbered_lines(24, 70) + cup(10, 30) + ESC + "[J"},
        {"erase all", numbered_lines(24, 70) + cup(10, 30) + ESC + "[2Jafter"},
        {"region scrolling", numbered_lines(24, 60) + ESC + "[5;15r" + cup(14, 3) + "a\nb\nc\r\nd\n\n" +
                                 cup(4, 7) + ESC + "Me" + ESC + "Mf" + ESC + "M" + cup(9, 0) + ESC + "D" +
                                 ESC + "[r" + cup(23, 0) + "\n\nend"},
        {"wrapping", std::string(200, 'w') + "\r\n" + std::string(80, 'x') + "\r\nnext" + cup(5, 0) +
                         std::string(80, 'y') + "z" + cup(23, 70) + std::string(25, 'q') + "\r\n" +
                         std::string(80, 'r')},
        {"tabs", "a\tb\tc" + cup(3, 75) + "\tT" + cup(4, 70) + "\t\t\tU\r\n\t\t\t\t\t\t\t\t\t\tV"},
        {"backspace and cr", "abcdef\b\bX\rY\b\bZ"},
        {"save and restore", cup(5, 5) + ESC + "7" + cup(10, 10) + "far" + ESC + "8" + "near"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_tmux(c.bytes);
    }
}

// Random streams of the agreed operations: the cursor stays inside the
// region, and no line is left full waiting to wrap before a movement.
std::string random_stream(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The top is 0 to 7 and the bottom 16 to 23, so the region has at least 10 rows. The
    // background lines are 40 to 78 wide and never fill a row.
    int top = pick(8), bottom = 16 + pick(8);
    std::string s = numbered_lines(24, 40 + pick(39)) + ESC + "[" + std::to_string(top + 1) + ";" +
                    std::to_string(bottom + 1) + "r";
    int row = top + pick(bottom - top + 1), col = pick(cols);
    // Setting the region moves the cursor, so it is placed explicitly before the model is relied
    // on.
    s += cup(row, col);
    for (int op = 0; op < 150; ++op) {
        switch (pick(9)) {
        case 0:
            row = top + pick(bottom - top + 1);
            col = pick(cols);
            s += cup(row, col);
            break;
        case 1: {  // text that never ends on the last column
            int len = 1 + pick(120);
            // Text ending exactly at column 80 would leave a line waiting to wrap. From column 70
            // a length of 10 becomes 11: the total is 81, which is one line down at column 1.
            if ((col + len) % cols == 0) ++len;
            for (int i = 0; i < len; ++i) s += static_cast<char>('A' + pick(26));
            int total = col + len;
            int lines = total / cols;
            col = total % cols;
            // Wrapping on the bottom row scrolls the region and leaves the cursor on that row.
            row = std::min(row + lines, bottom);
            break;
        }
        case 2: s += ESC + "[" + std::to_string(2 * pick(2)) + "K"; break;  // modes 0 and 2
        case 3: s += ESC + "[" + std::to_string(2 * pick(2)) + "J"; break;
        case 4:
            s += "\n";
            row = std::min(row + 1, bottom);
            break;
        case 5:
            s += ESC + "M";
            row = std::max(row - 1, top);
            break;
        case 6:
            s += "\r";
            col = 0;
            break;
        case 7: {
            int n = pick(30);
            static const char finals[] = "ABCD";
            char f = finals[pick(4)];
            s += ESC + "[" + std::to_string(n) + f;
            // A count of 0 moves by one, as a missing count does, so the model uses at least 1.
            int k = std::max(n, 1);
            if (f == 'A') row = std::max(row - k, top);
            if (f == 'B') row = std::min(row + k, bottom);
            if (f == 'C') col = std::min(col + k, cols - 1);
            if (f == 'D') col = std::max(col - k, 0);
            break;
        }
        case 8:
            if (col < cols - 1) {
                s += "\t";
                // Stops lie every 8 columns, with the last column as the limit: column 5 goes to
                // 8, and column 77 goes to 79 and not 80.
                col = std::min((col / 8 + 1) * 8, cols - 1);
            }
            break;
        }
    }
    return s;
}

TEST_F(TmuxAgreement, RandomStreamsOfAgreedSequences) {
    // Fixed seeds make each stream repeatable, and the trace names the seed of one that fails.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        expect_same_as_tmux(random_stream(seed));
    }
}

}  // namespace
