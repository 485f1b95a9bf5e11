// The plane of extended words scrolled by moving its window: the words end
// up where a move of the words would put them, also after the window has
// gone round its room many times and with cells kept before and after the
// region, and the console's calls see the moved plane.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/console.h"

namespace {

struct SlideCase {
    const char* name;
    int rows, cols;
    size_t first_row, end_row, stride;  // region rows, in rows of stride cells
};

TEST(ExtSlide, ScrolledWordsMatchAMoveOfTheWords) {
    const SlideCase cases[] = {
        {"whole screen", 6, 8, 0, 6, 8},
        {"title row below", 7, 8, 0, 6, 8},
        {"rows kept above and below", 9, 8, 1, 8, 8},
        {"narrower screen than the console", 6, 10, 0, 5, 7},
    };
    for (const SlideCase& c : cases) {
        SCOPED_TRACE(c.name);
        console_use_memory(c.rows, c.cols);
        console_use_ext(true);
        const size_t n = static_cast<size_t>(c.rows) * c.cols;
        std::vector<uint64_t> want(n);
        for (size_t i = 0; i < n; ++i) want[i] = 1000 + i;
        std::vector<uint16_t> cells(n, 0x0720);
        vio_wrt_cell_str_ext(cells.data(), want.data(), n * 2, 0, 0);
        const size_t first = c.first_row * c.stride, end = c.end_row * c.stride;
        // Far more scrolls than the window has room for before it moves back.
        for (uint64_t round = 0; round < 200; ++round) {
            uint64_t* plane = vio_ext_slide_up(first, end, c.stride);
            ASSERT_NE(plane, nullptr);
            EXPECT_EQ(plane, vio_get_ext());
            for (size_t i = end - c.stride; i < end; ++i) plane[i] = 5000 + round * 100 + i;
            std::memmove(want.data() + first, want.data() + first + c.stride, (end - first - c.stride) * 8);
            for (size_t i = end - c.stride; i < end; ++i) want[i] = 5000 + round * 100 + i;
            std::vector<uint64_t> got(n);
            size_t length = n * 2;
            vio_read_cell_str_ext(cells.data(), got.data(), &length, 0, 0);
            ASSERT_EQ(got, want) << "after scroll " << round;
        }
        console_use_ext(false);
    }
}

// A scroll of cells [first, end) of `want` by step cells, up or down, with
// the step cells it leaves to the caller given `fresh` values.
template <class T>
void move_region(std::vector<T>& want, size_t first, size_t end, size_t step, bool up, T fresh) {
    if (up) {
        std::memmove(want.data() + first, want.data() + first + step, (end - first - step) * sizeof(T));
        for (size_t i = end - step; i < end; ++i) want[i] = static_cast<T>(fresh + i);
    } else {
        std::memmove(want.data() + first + step, want.data() + first, (end - first - step) * sizeof(T));
        for (size_t i = first; i < first + step; ++i) want[i] = static_cast<T>(fresh + i);
    }
}

// Up and down in turn and in runs of each, so that the window reaches both
// ends of its room and is moved back from each; words and cells alike.
TEST(ExtSlide, ScrollsBothWaysMatchAMoveOfTheWordsAndCells) {
    struct Case {
        const char* name;
        int rows, cols;
        size_t first_row, end_row, stride;
        const char* pattern;  // u: up, d: down, repeated
    };
    const Case cases[] = {
        {"down only", 6, 8, 0, 6, 8, "d"},
        {"down then up in runs", 9, 8, 1, 8, 8, "ddddddduuu"},
        {"alternating", 7, 8, 0, 6, 8, "ud"},
        {"up runs with a down", 9, 8, 1, 8, 8, "uuuuud"},
        {"narrower screen than the console", 6, 10, 0, 5, 7, "dddu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_use_memory(c.rows, c.cols);
        console_use_ext(true);
        const size_t n = static_cast<size_t>(c.rows) * c.cols;
        std::vector<uint64_t> want(n);
        std::vector<uint16_t> want_cells(n);
        for (size_t i = 0; i < n; ++i) want[i] = 1000 + i, want_cells[i] = static_cast<uint16_t>(0x0700 + i);
        vio_wrt_cell_str_ext(want_cells.data(), want.data(), n * 2, 0, 0);
        const size_t first = c.first_row * c.stride, end = c.end_row * c.stride, step = c.stride;
        const size_t pattern = std::strlen(c.pattern);
        for (uint64_t round = 0; round < 300; ++round) {
            const bool up = c.pattern[round % pattern] == 'u';
            uint64_t* plane = up ? vio_ext_slide_up(first, end, step) : vio_ext_slide_down(first, end, step);
            uint16_t* cells = up ? vio_buf_slide_up(first, end, step) : vio_buf_slide_down(first, end, step);
            ASSERT_NE(plane, nullptr) << "round " << round;
            ASSERT_NE(cells, nullptr) << "round " << round;
            EXPECT_EQ(plane, vio_get_ext());
            EXPECT_EQ(cells, vio_get_buf(nullptr));
            const size_t fresh_at = up ? end - step : first;
            const uint64_t fresh = 5000 + round * 100;
            const uint16_t fresh_cell = static_cast<uint16_t>(0x2000 + round * 16);
            for (size_t i = fresh_at; i < fresh_at + step; ++i) {
                plane[i] = fresh + i;
                cells[i] = static_cast<uint16_t>(fresh_cell + i);
            }
            move_region(want, first, end, step, up, fresh);
            move_region(want_cells, first, end, step, up, fresh_cell);
            std::vector<uint64_t> got(n);
            std::vector<uint16_t> got_cells(n);
            size_t length = n * 2;
            vio_read_cell_str_ext(got_cells.data(), got.data(), &length, 0, 0);
            ASSERT_EQ(got, want) << "after scroll " << round;
            ASSERT_EQ(got_cells, want_cells) << "after scroll " << round;
        }
        console_use_ext(false);
    }
}

TEST(ExtSlide, ASmallRegionIsLeftToTheCaller) {
    console_use_memory(10, 8);
    console_use_ext(true);
    const uint64_t* before = vio_get_ext();
    EXPECT_EQ(vio_ext_slide_up(2 * 8, 5 * 8, 8), nullptr);   // 3 rows of 10
    EXPECT_EQ(vio_ext_slide_up(0, 11 * 8, 8), nullptr);      // past the end
    EXPECT_EQ(vio_ext_slide_up(0, 8, 8), nullptr);           // nothing to move
    EXPECT_EQ(vio_ext_slide_down(2 * 8, 5 * 8, 8), nullptr);
    EXPECT_EQ(vio_ext_slide_down(0, 11 * 8, 8), nullptr);
    EXPECT_EQ(vio_ext_slide_down(0, 8, 8), nullptr);
    EXPECT_EQ(vio_get_ext(), before);
    console_use_ext(false);
    EXPECT_EQ(vio_ext_slide_up(0, 10 * 8, 8), nullptr);      // no plane
    EXPECT_EQ(vio_ext_slide_down(0, 10 * 8, 8), nullptr);
}

}  // namespace
