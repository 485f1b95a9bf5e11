// The transfer byte reader over the in-memory receive queue: time-outs
// counted in empty polls, bytes kept across reads, the limit on what one
// poll takes, draining, and the stop hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/receive_queue.h"
#include "transfer/byte_reader.h"

namespace {

// A source that never waits: an empty poll is counted instead of taking
// 100 ms. `silent` polls in a row report nothing even when bytes are queued,
// like a line that stays quiet a while before the bytes come.
int empty_polls = 0;
int polls = 0;
int silent = 0;
int counting_source(unsigned char* destination, int max) {
    ++polls;
    if (silent > 0 || queue_count() == 0) {
        if (silent > 0) --silent;
        ++empty_polls;
        return 0;
    }
    return queue_get(destination, max);
}

void feed(const std::string& bytes) {
    if (!bytes.empty())
        queue_put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

enum class Op { read, read_some, drain, waiting, wait, clear };

struct Step {
    std::string feed;   // queued before the step
    int silence;        // polls that find nothing before the fed bytes show
    Op op;
    int tenths;
    int count;            // ahead for read, n for read_some, limit for drain, microseconds for wait
    std::string result;   // read: the byte or "timeout"; read_some: the bytes; drain: how many; waiting: yes/no
    int empty;            // empty polls during the step
    int pending;          // held by the reader afterwards
    int queued;           // left in the queue afterwards
};

std::string run(ByteReader* reader, const Step& s) {
    switch (s.op) {
    case Op::read: {
        const int b = byte_read(reader, s.tenths, s.count);
        return b == byte_timeout ? "timeout" : std::string(1, static_cast<char>(b));
    }
    case Op::read_some: {
        std::vector<unsigned char> out(static_cast<size_t>(s.count > 0 ? s.count : 1), 0);
        const int n = byte_read_some(reader, out.data(), s.count, s.tenths);
        return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
    }
    case Op::drain: return std::to_string(byte_drain(reader, s.tenths, s.count));
    case Op::waiting: return byte_waiting(reader) ? "yes" : "no";
    case Op::wait: return byte_wait(reader, s.count) ? "yes" : "no";
    case Op::clear: byte_reader_clear(reader); return "";
    }
    return "?";
}

class ByteReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(queue_init(), 1);
        queue_flush();
        byte_reader_source = counting_source;
        empty_polls = polls = silent = 0;
    }
    void TearDown() override {
        byte_reader_source = queue_get;
        queue_flush();
    }
};

TEST_F(ByteReaderTest, Scripts) {
    const std::string many(150, 'x');
    struct Case {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        {"a time-out is as many empty polls as tenths",
         {{"", 0, Op::read, 11, 128, "timeout", 11, 0, 0},
          {"", 0, Op::read, 1, 128, "timeout", 1, 0, 0},
          {"", 0, Op::read, 0, 128, "timeout", 0, 0, 0}}},
        {"a byte after t - 1 silent polls comes in time, after t it does not",
         {{"a", 3, Op::read, 4, 128, "a", 3, 0, 0},
          {"b", 4, Op::read, 4, 128, "timeout", 4, 0, 1},
          {"", 0, Op::read, 1, 128, "b", 0, 0, 0}}},
        {"one poll takes what is queued; the rest is read without polling",
         {{"abc", 0, Op::read, 10, 128, "a", 0, 2, 0},
          {"", 0, Op::read, 0, 128, "b", 0, 1, 0},
          {"d", 0, Op::read, 0, 128, "c", 0, 0, 1},
          {"", 0, Op::read, 5, 128, "d", 0, 0, 0}}},
        {"a poll takes no more than the caller reads next",
         {{"abcdef", 0, Op::read, 10, 1, "a", 0, 0, 5},
          {"", 0, Op::read, 10, 3, "b", 0, 2, 2},
          {"", 0, Op::read, 10, 1, "c", 0, 1, 2},
          {"", 0, Op::read, 10, 1, "d", 0, 0, 2},
          {"", 0, Op::read, 10, 0, "e", 0, 0, 1}}},
        {"read_some hands out what is held before it polls again",
         {{"hello world", 0, Op::read_some, 10, 5, "hello", 0, 0, 6},
          {"", 0, Op::read, 10, 128, " ", 0, 5, 0},
          {"!", 0, Op::read_some, 10, 100, "world", 0, 0, 1},
          {"", 0, Op::read_some, 10, 100, "!", 0, 0, 0},
          {"", 0, Op::read_some, 7, 100, "", 7, 0, 0},
          {"z", 0, Op::read_some, 7, 0, "", 0, 0, 1}}},
        {"drain stops at its limit and leaves the rest queued",
         {{many, 0, Op::drain, 10, 100, "100", 0, 0, 50},
          {"", 0, Op::drain, 10, 100, "50", 10, 0, 0},
          {"", 0, Op::drain, 3, 100, "0", 3, 0, 0}}},
        {"drain takes held bytes first and counts them",
         {{"wxyz", 0, Op::read, 10, 128, "w", 0, 3, 0},
          {"12345", 0, Op::drain, 2, 5, "5", 0, 0, 3},
          {"", 0, Op::drain, 2, 100, "3", 2, 0, 0}}},
        {"waiting looks at held and queued bytes without polling",
         {{"", 0, Op::waiting, 0, 0, "no", 0, 0, 0},
          {"pq", 0, Op::waiting, 0, 0, "yes", 0, 0, 2},
          {"", 0, Op::read, 10, 128, "p", 0, 1, 0},
          {"", 0, Op::waiting, 0, 0, "yes", 0, 1, 0},
          {"", 0, Op::clear, 0, 0, "", 0, 0, 0},
          {"", 0, Op::waiting, 0, 0, "no", 0, 0, 0},
          {"", 0, Op::read, 2, 128, "timeout", 2, 0, 0}}},
        {"wait sees held and queued bytes, takes none, and runs out without polling",
         {{"", 0, Op::wait, 0, 1000, "no", 0, 0, 0},
          {"rs", 0, Op::wait, 0, 1000, "yes", 0, 0, 2},
          {"", 0, Op::read, 10, 1, "r", 0, 0, 1},
          {"", 0, Op::wait, 0, 0, "yes", 0, 0, 1},
          {"", 0, Op::read, 10, 128, "s", 0, 0, 0},
          {"", 0, Op::wait, 0, 1000, "no", 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ByteReader reader;
        queue_flush();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            feed(s.feed);
            silent = s.silence;
            empty_polls = 0;
            EXPECT_EQ(run(&reader, s), s.result);
            EXPECT_EQ(empty_polls, s.empty);
            EXPECT_EQ(byte_reader_pending(&reader), s.pending);
            EXPECT_EQ(queue_count(), s.queued);
        }
    }
}

// The hook is asked before each poll and after each empty one, never while
// bytes are held; once it says stop the wait ends and queued bytes stay.
std::string asked;
int stop_at = 0;   // the call that says stop; 0: none
bool record_stop(bool waited) {
    asked += waited ? 't' : 'f';
    return static_cast<int>(asked.size()) == stop_at;
}

TEST_F(ByteReaderTest, StopHook) {
    struct Case {
        const char* label;
        std::string queued;
        int held;      // bytes read into the reader first
        int stop_at;
        int tenths;
        std::string result;
        std::string asked;
        int empty;
        int left;   // in the queue afterwards
    } cases[] = {
        {"never stops: asked around every poll", "", 0, 0, 3, "timeout", "ftftft", 3, 0},
        {"stops before the first poll", "ab", 0, 1, 3, "timeout", "f", 0, 2},
        {"stops after the first empty poll", "", 0, 2, 3, "timeout", "ft", 1, 0},
        {"a poll that brings bytes is not followed by a question", "ab", 0, 0, 3, "a", "f", 0, 0},
        {"held bytes are handed out without asking", "ab", 1, 1, 3, "b", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        queue_flush();
        ByteReader reader;
        feed(c.queued);
        for (int i = 0; i < c.held; ++i) ASSERT_NE(byte_read(&reader, 1, 128), byte_timeout);
        reader.stop = record_stop;
        asked.clear();
        stop_at = c.stop_at;
        empty_polls = 0;
        const int b = byte_read(&reader, c.tenths, 128);
        EXPECT_EQ(b == byte_timeout ? "timeout" : std::string(1, static_cast<char>(b)), c.result);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(empty_polls, c.empty);
        EXPECT_EQ(queue_count(), c.left);
    }
}

// The same hook ends read_some and drain, which poll the same way.
TEST_F(ByteReaderTest, StopHookEndsEveryKindOfWait) {
    ByteReader reader;
    reader.stop = record_stop;
    unsigned char out[8];
    asked.clear();
    stop_at = 4;
    EXPECT_EQ(byte_read_some(&reader, out, sizeof out, 10), 0);
    EXPECT_EQ(asked, "ftft");
    asked.clear();
    stop_at = 2;
    EXPECT_EQ(byte_drain(&reader, 10, 100), 0);
    EXPECT_EQ(asked, "ft");
    EXPECT_EQ(polls, 3);
}

}  // namespace
