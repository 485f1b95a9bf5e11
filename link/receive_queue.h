// The receive queue between the receive thread and its readers (the display
// thread, or a transfer while the display is held).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// 0 while the program runs; set to 1 by the close command or by a worker
// thread that ends, never reset. A full queue_put gives up once it is set.
extern std::atomic<int16_t> quit_flag;

constexpr int queue_size = 8192;

int queue_init();
// Stores all n bytes, waiting for room; gives up (returning what was stored)
// once quit_flag is set.
int queue_put(const unsigned char* source, int n);
// Like queue_put for a text of the program's own ("connection closed\r\n"):
// the same bytes, and a display read starts a batch with them (see below).
int queue_put_local(const char* text);
// Takes up to max bytes; when empty on entry, waits up to 100 ms (once).
int queue_get(unsigned char* destination, int max);
// True as soon as bytes are queued; false when none came within the time.
bool queue_wait_bytes(int microseconds);
void queue_flush();
int queue_count();

// While a local command holds the display, the display thread takes nothing
// more from the queue, so a transfer sees every byte that arrives meanwhile.
void queue_pause_display(bool paused);
// The display thread's read: like queue_get, but takes nothing while paused,
// and never takes the host's bytes and a text of queue_put_local's in one
// batch: *local (when given) is true when the batch starts with such a text.
int queue_get_for_display(unsigned char* destination, int max, bool* local = nullptr);
