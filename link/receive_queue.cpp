#include "link/receive_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

std::atomic<int16_t> quit_flag{0};

namespace {

std::atomic<bool> display_paused{false};
constexpr int local_marks = 4;  // texts waiting at once: more drop the oldest mark

struct ReceiveQueue {
    int size = 0;
    std::atomic<int> count{0};
    int get_pos = 0;
    int put_pos = 0;
    // Bytes put and taken since queue_init, and where the program's own texts
    // start in that count (oldest first), so that a display read never runs
    // from the host's bytes into one of them.
    uint64_t put_total = 0;
    uint64_t get_total = 0;
    uint64_t local_at[local_marks] = {};
    int local_count = 0;
    unsigned char data[queue_size];
    std::mutex mutex;
    // The queue event, split by who waits for what so that a put or get
    // wakes only a thread that can go on: readers wait for bytes (the display
    // thread on its own, as it may be paused), the writer for room. Each is
    // notified when its condition can have become true; waiters test it
    // under the mutex, so no wake-up is lost and a spurious one does not end
    // a wait early.
    std::condition_variable bytes_ready;    // transfers reading the queue
    std::condition_variable display_ready;  // the display thread
    std::condition_variable room_ready;     // the receive thread
};


ReceiveQueue queue;

void drop_first_mark() {
    std::copy(queue.local_at + 1, queue.local_at + queue.local_count, queue.local_at);
    --queue.local_count;
}

// Wakes the readers after bytes arrived in an empty queue (only then can one
// be waiting for them); the display thread only while it may take them.
void wake_readers() {
    queue.bytes_ready.notify_all();
    if (!display_paused.load()) queue.display_ready.notify_all();
}

constexpr auto queue_wait = std::chrono::milliseconds(100);
constexpr auto spin_time = std::chrono::microseconds(200);
// A transfer waits for its peer's answer: a packet and its answer cross two
// programs and the receive thread, which takes longer than the display's
// next bytes. Watching that long, the transfer is not put to sleep, and the
// receive thread's bytes need no wake-up call to reach it.
constexpr auto transfer_spin_time = std::chrono::microseconds(1500);

}  // namespace

int queue_init() {
    std::lock_guard<std::mutex> guard(queue.mutex);
    queue.size = queue_size;
    queue.count = 0;
    queue.get_pos = 0;
    queue.put_pos = 0;
    queue.put_total = queue.get_total = 0;
    queue.local_count = 0;
    display_paused = false;
    return 1;
}

int queue_put(const unsigned char* source, int n) {
    int total = 0;
    while (n > 0) {
        std::unique_lock<std::mutex> lock(queue.mutex);
        if (queue.count >= queue.size) {
            // Full: wait for the reader in steps of 100 ms, giving up once the
            // program is ending so the receive thread can be joined.
            if (quit_flag.load() != 0) break;
            queue.room_ready.wait_for(lock, queue_wait,
                                      [] { return queue.count < queue.size || quit_flag.load() != 0; });
            continue;
        }
        const bool was_empty = queue.count == 0;
        int room = queue.put_pos < queue.get_pos ? queue.get_pos - queue.put_pos
                                                 : queue_size - queue.put_pos;
        int piece = std::min(n, room);
        std::memcpy(queue.data + queue.put_pos, source, piece);
        source += piece;
        n -= piece;
        queue.put_pos += piece;
        if (queue.put_pos == queue_size) queue.put_pos = 0;
        queue.count += piece;
        queue.put_total += static_cast<uint64_t>(piece);
        total += piece;
        lock.unlock();
        if (was_empty) wake_readers();
    }
    return total;
}

int queue_put_local(const char* text) {
    {
        // The receive thread is the only writer: nothing is put between the
        // mark and the text.
        std::lock_guard<std::mutex> guard(queue.mutex);
        if (queue.local_count == local_marks) drop_first_mark();
        queue.local_at[queue.local_count++] = queue.put_total;
    }
    return queue_put(reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
}

namespace {

// Takes up to max bytes; `for_display` reads stop while the display is paused.
// The pause is tested under the queue mutex, so once queue_pause_display(true)
// has returned no display read takes another byte.
// A display read stops before the program's next own text and says when it
// starts with one (in *local).
int take(unsigned char* destination, int max, bool for_display, bool* local) {
    auto may_take = [for_display] { return !(for_display && display_paused.load()); };
    int total = 0;
    // Bytes often come a few microseconds after the queue ran empty (the
    // rest of a packet, the next read of a flood). Watching for them that
    // long without sleeping spares the writer a wake-up call and the reader
    // a wake-up delay; the wait below still ends the call within 100 ms.
    if (queue.count.load() == 0 && may_take()) {
        const auto until = std::chrono::steady_clock::now() + (for_display ? spin_time : transfer_spin_time);
        // No yield: on a busy machine it can give the processor away for a
        // whole time slice, far longer than the bytes take to come.
        while (queue.count.load() == 0 && std::chrono::steady_clock::now() < until) {
        }
    }
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (queue.count == 0 || !may_take()) {
        // One wait with a fixed deadline: callers count empty returns as
        // 100 ms each.
        std::condition_variable& event = for_display ? queue.display_ready : queue.bytes_ready;
        event.wait_until(lock, std::chrono::steady_clock::now() + queue_wait,
                         [&] { return queue.count > 0 && may_take(); });
    }
    if (for_display && queue.count > 0 && may_take() && queue.local_count > 0 &&
        queue.local_at[0] == queue.get_total) {
        if (local != nullptr) *local = true;
        drop_first_mark();
    }
    while (queue.count > 0 && max > 0 && may_take()) {
        const bool was_full = queue.count >= queue.size;
        int avail = queue.put_pos > queue.get_pos ? queue.put_pos - queue.get_pos
                                                  : queue_size - queue.get_pos;
        int piece = std::min(max, avail);
        // Marks are tested each time round: the writer can put a text while
        // the lock is let go below.
        if (for_display && queue.local_count > 0) {
            piece = static_cast<int>(std::min<uint64_t>(piece, queue.local_at[0] - queue.get_total));
            if (piece == 0) break;
        }
        std::memcpy(destination, queue.data + queue.get_pos, piece);
        destination += piece;
        max -= piece;
        queue.get_pos += piece;
        if (queue.get_pos == queue_size) queue.get_pos = 0;
        queue.count -= piece;
        queue.get_total += static_cast<uint64_t>(piece);
        // Other reads take such texts as any bytes.
        while (queue.local_count > 0 && queue.local_at[0] < queue.get_total) drop_first_mark();
        total += piece;
        lock.unlock();
        if (was_full) queue.room_ready.notify_all();  // only a full queue has a writer waiting
        lock.lock();
    }
    return total;
}

}  // namespace

int queue_get(unsigned char* destination, int max) { return take(destination, max, false, nullptr); }

int queue_get_for_display(unsigned char* destination, int max, bool* local) {
    if (local != nullptr) *local = false;
    return take(destination, max, true, local);
}

bool queue_wait_bytes(int microseconds) {
    if (queue.count.load() > 0) return true;
    std::unique_lock<std::mutex> lock(queue.mutex);
    return queue.bytes_ready.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds),
                                        [] { return queue.count > 0; });
}

void queue_pause_display(bool paused) {
    {
        std::lock_guard<std::mutex> guard(queue.mutex);
        display_paused = paused;
    }
    queue.display_ready.notify_all();
}

void queue_flush() {
    {
        std::lock_guard<std::mutex> guard(queue.mutex);
        queue.count = 0;
        queue.get_pos = 0;
        queue.put_pos = 0;
        queue.get_total = queue.put_total;
        queue.local_count = 0;
    }
    queue.room_ready.notify_all();
}

int queue_count() { return queue.count.load(); }
