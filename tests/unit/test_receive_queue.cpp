#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "core/workers.h"
#include "emulation/emulation.h"
#include "link/receive_queue.h"
#include "tests/unit/support.h"

namespace {

std::vector<unsigned char> pattern(int n, int seed = 0) {
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + seed) & 0xFF);
    return v;
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        quit_flag = 0;
        ASSERT_EQ(queue_init(), 1);
        workers_reset();
    }
    void TearDown() override { quit_flag = 0; }

    // Takes everything that waits, bounded by a number of empty returns.
    std::vector<unsigned char> drain(int want) {
        std::vector<unsigned char> got;
        unsigned char buf[1024];
        for (int empty = 0; static_cast<int>(got.size()) < want && empty < 50;) {
            int n = queue_get(buf, sizeof buf);
            if (n == 0) ++empty;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};

TEST_F(QueueTest, PutLargerThanCapacityWaitsForReaderAndKeepsOrder) {
    auto data = pattern(3 * queue_size + 123);
    int stored = -1;
    std::thread writer([&] { stored = queue_put(data.data(), static_cast<int>(data.size())); });
    auto got = drain(static_cast<int>(data.size()));
    writer.join();
    EXPECT_EQ(stored, static_cast<int>(data.size()));
    EXPECT_EQ(got, data);
    EXPECT_EQ(queue_count(), 0);
}

TEST_F(QueueTest, FullQueueHoldsExactlyCapacity) {
    auto data = pattern(queue_size + 10);
    std::thread writer([&] { queue_put(data.data(), static_cast<int>(data.size())); });
    // The writer stores the capacity and then waits for room.
    for (int i = 0; i < 200 && queue_count() < queue_size; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(queue_count(), queue_size);
    auto got = drain(static_cast<int>(data.size()));
    writer.join();
    EXPECT_EQ(got, data);
}

TEST_F(QueueTest, GetAcrossTheWrapReturnsBothPiecesInOneCall) {
    auto fill = pattern(queue_size - 100);
    ASSERT_EQ(queue_put(fill.data(), static_cast<int>(fill.size())), static_cast<int>(fill.size()));
    ASSERT_EQ(drain(static_cast<int>(fill.size())).size(), fill.size());
    // The ring now has 100 bytes before its end; the next put wraps.
    auto data = pattern(150, 3);
    ASSERT_EQ(queue_put(data.data(), 150), 150);
    unsigned char buf[1024];
    ASSERT_EQ(queue_get(buf, sizeof buf), 150);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 150), data);
}

TEST_F(QueueTest, GetNeverReturnsMoreThanMax) {
    auto data = pattern(500);
    queue_put(data.data(), 500);
    unsigned char buf[1024];
    EXPECT_EQ(queue_get(buf, 7), 7);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 7), std::vector<unsigned char>(data.begin(), data.begin() + 7));
    EXPECT_EQ(queue_count(), 493);
}

TEST_F(QueueTest, EmptyGetReturnsZeroAfterTheFullWait) {
    unsigned char buf[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue_get(buf, sizeof buf), 0);
    // Transfers count an empty return as 100 ms; it must not come back early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
}

TEST_F(QueueTest, WaitingGetWakesForDataPutMeanwhile) {
    unsigned char buf[16];
    std::thread writer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const unsigned char b[] = {'x', 'y'};
        queue_put(b, 2);
    });
    int n = queue_get(buf, sizeof buf);
    writer.join();
    // Either the wait saw the put, or the put came after the deadline.
    if (n == 0) n = queue_get(buf, sizeof buf);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(buf[0], 'x');
}

TEST_F(QueueTest, WaitForBytesTakesNothingAndWakesForAPutMeanwhile) {
    // Empty: the wait runs out.
    EXPECT_FALSE(queue_wait_bytes(2000));
    // Bytes queued: true at once, and they stay for the reader.
    const unsigned char b[] = {'p', 'q'};
    queue_put(b, 2);
    EXPECT_TRUE(queue_wait_bytes(0));
    EXPECT_EQ(queue_count(), 2);
    queue_flush();
    // A put while the wait is on ends it; the wait is long enough that
    // only a missed wake-up could let it run out.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue_put(b, 1);
    });
    EXPECT_TRUE(queue_wait_bytes(5000000));
    writer.join();
    EXPECT_EQ(queue_count(), 1);
}

TEST_F(QueueTest, FlushEmptiesAndLaterBytesComeInOrder) {
    auto data = pattern(300);
    queue_put(data.data(), 300);
    queue_flush();
    EXPECT_EQ(queue_count(), 0);
    unsigned char buf[1024];
    EXPECT_EQ(queue_get(buf, sizeof buf), 0);
    const unsigned char later[] = {1, 2, 3};
    queue_put(later, 3);
    ASSERT_EQ(queue_get(buf, sizeof buf), 3);
    EXPECT_EQ(buf[2], 3);
}

TEST_F(QueueTest, PutIntoFullQueueGivesUpOnceQuitIsSet) {
    auto data = pattern(queue_size + 500);
    int stored = -1;
    std::thread writer([&] { stored = queue_put(data.data(), static_cast<int>(data.size())); });
    for (int i = 0; i < 200 && queue_count() < queue_size; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    quit_flag = 1;
    writer.join();
    EXPECT_EQ(stored, queue_size);
}

TEST_F(QueueTest, PausedDisplayReadTakesNothingAndWakesWhenResumed) {
    queue_pause_display(true);
    const unsigned char data[] = {'a', 'b', 'c'};
    queue_put(data, 3);
    unsigned char buf[16];
    EXPECT_EQ(queue_get_for_display(buf, sizeof buf), 0);
    // A transfer reading meanwhile gets every byte.
    ASSERT_EQ(queue_get(buf, 1), 1);
    EXPECT_EQ(buf[0], 'a');
    // A display read waiting while paused takes the bytes once resumed.
    int n = -1;
    std::thread reader([&] { n = queue_get_for_display(buf, sizeof buf); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue_pause_display(false);
    reader.join();
    if (n == 0) n = queue_get_for_display(buf, sizeof buf);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(buf[1], 'c');
}

// The program's own texts: a display read never runs from the host's bytes
// into one and says when it starts with one; other reads take them as bytes.
TEST_F(QueueTest, DisplayReadsStopAtTheProgramsOwnTexts) {
    auto put = [](const std::string& s) {
        queue_put(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    };
    struct Read {
        bool display;
        std::string got;
        bool own;
    };
    struct Case {
        const char* what;
        std::vector<std::string> puts;  // a leading '!' marks the program's own
        std::vector<Read> reads;
    };
    const Case cases[] = {
        {"host text, then own", {"ab\x1b[", "!closed\r\n"}, {{true, "ab\x1b[", false}, {true, "closed\r\n", true}}},
        {"own first, host text after it in one batch", {"!lost\r\n", "back"}, {{true, "lost\r\nback", true}}},
        {"two own texts with host text between",
         {"x", "!lost\r\n", "y", "!closed\r\n"},
         {{true, "x", false}, {true, "lost\r\ny", true}, {true, "closed\r\n", true}}},
        {"a transfer's read takes an own text as bytes",
         {"ab", "!lost\r\n", "cd"},
         {{false, "ablost\r\ncd", false}}},
        {"a transfer's read stopping at a text leaves it marked",
         {"ab", "!lost\r\n"},
         {{false, "ab", false}, {true, "lost\r\n", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(queue_init(), 1);
        for (const std::string& p : c.puts) {
            if (p[0] == '!') queue_put_local(p.c_str() + 1);
            else put(p);
        }
        for (const Read& r : c.reads) {
            unsigned char buf[64];
            bool own = !r.own;
            const int max = r.display ? static_cast<int>(sizeof buf) : static_cast<int>(r.got.size());
            const int n = r.display ? queue_get_for_display(buf, max, &own) : queue_get(buf, max);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), r.got);
            if (r.display) {
                EXPECT_EQ(own, r.own);
            }
        }
        EXPECT_EQ(queue_count(), 0);
    }
}

// An emulation that records what the display thread hands it.
std::string drawn;
int resets = 0;
void record_reset() { ++resets; }
void record_receive(const unsigned char* b, int n) { drawn.append(reinterpret_cast<const char*>(b), n); }
// The display thread appends under the display mutex; the test reads so too.
size_t drawn_size() {
    std::lock_guard<std::mutex> hold(display_mutex);
    return drawn.size();
}
void ignore_key(int, int, int) {}
const EmulationOps recording_emulation = {"rec", "VT100", record_reset, record_receive, ignore_key};

class WorkerTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        use_memory_screen();
        scripted::install();
        drawn.clear();
        resets = 0;
        current_emulation = &recording_emulation;
    }
};

TEST_F(WorkerTest, LinkFailureAppendsConnectionClosedAndSetsQuit) {
    scripted::push_read("hello ");
    scripted::push_read("world\r\n");
    scripted::fail_when_empty(true);
    std::thread receiver(receive_thread);
    receiver.join();  // the scripted link fails once its reads are used up
    EXPECT_EQ(quit_flag.load(), 1);
    unsigned char buf[1024];
    int n = queue_get(buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "hello world\r\nconnection closed\r\n");
}

TEST_F(WorkerTest, DisplayThreadResetsThenDrawsEverythingIncludingTheLastBatch) {
    std::thread display(display_thread);
    const std::string text = "first batch ";
    queue_put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    for (int i = 0; i < 200 && drawn_size() < text.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        // While the display is held, nothing is drawn; what arrives waits.
        std::lock_guard<std::mutex> hold(display_mutex);
        const std::string last = "connection closed\r\n";
        queue_put(reinterpret_cast<const unsigned char*>(last.data()), static_cast<int>(last.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        quit_flag = 1;
    }
    display.join();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(drawn, "first batch connection closed\r\n");
}

// The keyboard loop holds the display (an escape command) while the host's
// last text and the end of the link arrive. Nothing of it is lost: the
// display thread keeps waiting, however long the hold lasts, and draws all of
// it, "connection closed" last, once the hold ends.
TEST_F(WorkerTest, LinkEndDuringHeldDisplayIsDrawnWhenTheHoldEnds) {
    struct Case {
        const char* name;
        std::string host_text;
    };
    const Case cases[] = {
        {"a line", "while-held\r\n"},
        {"more than the queue holds", std::string(queue_size + 3000, 'q') + "\r\nlast line\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::thread display(display_thread);
        // As the keyboard loop holds it: first the queue, then the mutex.
        queue_pause_display(true);
        display_mutex.lock();
        for (size_t at = 0; at < c.host_text.size(); at += 1024) scripted::push_read(c.host_text.substr(at, 1024));
        scripted::fail_when_empty(true);
        std::thread receiver(receive_thread);
        // The receive thread ends once everything is queued, or waits in a
        // full queue until the display takes some.
        for (int i = 0; i < 300 && quit_flag.load() == 0 && queue_count() < queue_size; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Longer than a display thread that gave up after a while would wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(drawn.empty());
        display_mutex.unlock();
        queue_pause_display(false);
        receiver.join();
        display.join();
        EXPECT_TRUE(link_failed());
        EXPECT_EQ(drawn, c.host_text + "connection closed\r\n");
    }
}

}  // namespace
