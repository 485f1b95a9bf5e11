// Real full-screen programs under TERM=vt100: what vi, less and top write on
// a 24 × 80 pane is recorded at run time and replayed through the
// emulation; the screen text must be what tmux showed for the same bytes.
#include "tests/unit/emu_fixture.h"
#include "tests/unit/tmux_oracle.h"

namespace {

constexpr int rows = 24, cols = 80;

// 300 numbered lines of varying length, some longer than a row.
const char* const make_text =
    "i=1; while [ $i -le 300 ]; do "
    "printf 'line %d %s\\n' $i $(printf '%*s' $((i * 7 % 95)) '' | tr ' ' x); i=$((i+1)); done > text";

class ProgramReplay : public EmulationTest {
protected:
    void SetUp() override {
        if (!tmux_oracle::available()) GTEST_SKIP() << "tmux not installed";
        EmulationTest::SetUp();
    }

    // `marker` must be on tmux's screen, so that a blank screen cannot pass.
    void replay_matches(const char* program, const std::string& command, const std::vector<std::string>& keys,
                        const std::string& marker) {
        if (std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << program << " not installed";
        tmux_oracle::Recording rec;
        ASSERT_TRUE(tmux_oracle::record_program(command, keys, rows, cols, &rec, make_text));
        ASSERT_EQ(rec.screen.rows.size(), static_cast<size_t>(rows));
        ASSERT_FALSE(rec.bytes.empty());
        bool shown = false;
        for (const auto& r : rec.screen.rows) shown = shown || r.find(marker) != std::string::npos;
        ASSERT_TRUE(shown) << marker << " not on the screen";
        start(rows, cols);
        feed(sjis_receive, rec.bytes);
        for (int r = 0; r < rows; ++r) EXPECT_EQ(row_chars(r), rec.screen.rows[r]) << "row " << r;
        EXPECT_EQ(screen.cursor_row, rec.screen.cursor_row);
        EXPECT_EQ(screen.cursor_col, rec.screen.cursor_col);
    }
};

TEST_F(ProgramReplay, Vi) {
    replay_matches("vi", "vi -u NONE -i NONE -N -n text",
                   {"150G", "C-e C-e C-e", "C-y C-y", "d d", "O inserted Escape", "C-d", "C-b", "j j x",
                    "G", "g g"}, "line 1 ");
}

TEST_F(ProgramReplay, Less) {
    replay_matches("less", "less text", {"Space", "j j j", "k k", "Space Space", "g", "G", "k k k k"}, "line 29");
}

TEST_F(ProgramReplay, Top) {
    replay_matches("top", "top -n 1", {}, "PID");
}

}  // namespace
