// The fills of extended words and of 16-bit cells: every length writes
// exactly its words or cells, at any alignment, and leaves those on either
// side alone.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ext_cell.h"

namespace {

TEST(ExtFill, WritesExactlyTheWordsAsked) {
    constexpr ExtCell guard = 0xDEADBEEFCAFEF00Dull, word = 0x0123456789ABCDEFull;
    for (size_t offset = 0; offset < 3; ++offset) {
        for (size_t n = 0; n <= 70; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " n " << n);
            std::vector<ExtCell> words(n + 8, guard);
            ext_fill(words.data() + 2 + offset, n, word);
            for (size_t i = 0; i < words.size(); ++i) {
                const bool inside = i >= 2 + offset && i < 2 + offset + n;
                ASSERT_EQ(words[i], inside ? word : guard) << "at " << i;
            }
        }
    }
}

// Lengths through every size class of the fill (one by one, two stores,
// eight from a table, sixty-four a step) and past two steps.
TEST(CellFill, WritesExactlyTheCellsAsked) {
    constexpr uint16_t guard = 0xBEEF, cell = 0x0741;
    for (size_t offset = 0; offset < 9; ++offset) {
        for (size_t n = 0; n <= 200; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " n " << n);
            std::vector<uint16_t> cells(n + 20, guard);
            cell_fill(cells.data() + 2 + offset, n, cell);
            for (size_t i = 0; i < cells.size(); ++i) {
                const bool inside = i >= 2 + offset && i < 2 + offset + n;
                ASSERT_EQ(cells[i], inside ? cell : guard) << "at " << i;
            }
        }
    }
}

}  // namespace
