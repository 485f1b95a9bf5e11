// Received bytes for the transfer protocols: a buffer over the receive queue,
// with every wait counted in tenths of a second. A tenth is one poll of the
// source that finds nothing (queue_get waits up to 100 ms when the queue is
// empty), so a time-out of t tenths is t empty polls in a row.
#pragma once

constexpr int byte_reader_size = 1024;
// What byte_read returns when nothing came in time or the wait was stopped.
constexpr int byte_timeout = -1;

// One protocol's reader. Bytes a poll took and nobody has read yet stay here
// for the next read, of this transfer or the next one.
struct ByteReader {
    unsigned char buffer[byte_reader_size] = {};
    int position = 0;
    int unread = 0;
    // Asked before each poll (waited false) and after each empty one (waited
    // true); true ends the wait at once, as a time-out. None: waits run out.
    bool (*stop)(bool waited) = nullptr;
};

// Where every reader takes received bytes: queue_get, unless a test puts a
// source here that does not wait.
extern int (*byte_reader_source)(unsigned char* destination, int max);

// The next byte (0-255), or byte_timeout after `tenths` empty polls. A poll
// takes at most `ahead` bytes: no more than the caller is sure to read next,
// so bytes meant for someone else stay in the queue.
int byte_read(ByteReader* reader, int tenths, int ahead);
// Up to n bytes into destination: those already held, else what one poll
// brings within `tenths` (at most n). Returns the count, 0 after the time-out.
int byte_read_some(ByteReader* reader, unsigned char* destination, int n, int tenths);
// Throws bytes away until `tenths` pass without one or `limit` bytes are
// gone; takes no byte past the limit. Returns the number thrown away.
int byte_drain(ByteReader* reader, int tenths, int limit);
// True when a read would return a byte without waiting.
bool byte_waiting(const ByteReader* reader);
// True when a read would return a byte within the time (bytes held, or bytes
// that reach the queue in time); no byte is taken.
bool byte_wait(const ByteReader* reader, int microseconds);
// Bytes held and not read yet.
int byte_reader_pending(const ByteReader* reader);
// Forgets the bytes held.
void byte_reader_clear(ByteReader* reader);
