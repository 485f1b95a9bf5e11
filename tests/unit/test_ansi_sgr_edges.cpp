// SGR parameters at the edges of each range of attributes and colours, and
// past the last one, alone and mixed with the 38 and 48 forms in one
// sequence, with a style set before them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/ansi_fixture.h"

namespace {

const std::string CSI = "\x1b[";

struct EdgeCase {
    const char* name;
    std::string bytes;
    uint16_t style;  // of the X written last
};

TEST_F(AnsiTest, SgrRangeEdges) {
    const std::vector<EdgeCase> cases = {
        {"29 and 30 after bold", CSI + "1;29;30mX", ext::bold | fg(0)},
        {"37 is the last plain foreground", CSI + "37mX", fg(7)},
        {"40 and 47 backgrounds, the later kept", CSI + "40;47mX", bg(7)},
        {"89 and 98 change nothing", CSI + "4;89;98mX", ext::underline},
        {"90 and 97 bright foregrounds", CSI + "90mX", fg(8)},
        {"97 over a background", CSI + "44;97mX", fg(15) | bg(4)},
        {"99 and 108 change nothing", CSI + "31;99;108mX", fg(1)},
        {"100 and 107 bright backgrounds", CSI + "100m" + CSI + "107mX", bg(15)},
        {"large parameters change nothing", CSI + "7;1000;65535mX", ext::reverse},
        {"0 amid others clears what came before", CSI + "1;31;0;4mX", ext::underline},
        {"39 keeps the background", CSI + "33;43;39mX", bg(3)},
        {"49 keeps the foreground", CSI + "33;43;49mX", fg(3)},
        {"22 after faint keeps reverse", CSI + "2;7;22mX", ext::reverse},
        {"plain colours around 38;5;n", CSI + "1;32;38;5;4;45mX", ext::bold | fg(4) | bg(5)},
        {"48;2 then a foreground", CSI + "48;2;0;0;230;36mX", bg(4) | fg(6)},
        {"an incomplete 38 drops what follows", CSI + "4;38;5mX", ext::underline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(6, 10);
        feed(sjis_receive, c.bytes);
        EXPECT_EQ(style_at(0, 0), c.style);
    }
}

}  // namespace
