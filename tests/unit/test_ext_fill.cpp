// The fill of extended words: every length writes exactly its words, at any
// alignment, and leaves the words on either side alone.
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

}  // namespace
