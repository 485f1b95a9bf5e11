/*
 * Hands out received bytes from a reader's buffer, which is refilled through byte_reader_source
 * only once it is empty. Reads and drains move position up and unread down by the same amount, so
 * the bytes held are the unread ones starting at position.
 */
#include "transfer/byte_reader.h"

#include <algorithm>

#include "link/receive_queue.h"

int (*byte_reader_source)(unsigned char* destination, int max) = queue_get;

namespace {

// Polls until bytes come, at most `ahead` of them; false after `tenths`
// empty polls or when the stop hook ends the wait. Only called empty.
bool fill(ByteReader* r, int tenths, int ahead) {
    // At least 1, since a poll for no bytes would look like silence; at most the buffer, so 5000
    // becomes 1024.
    const int most = std::clamp(ahead, 1, byte_reader_size);
    for (int poll = 0; poll < tenths; ++poll) {
        if (r->stop != nullptr && r->stop(false)) return false;
        const int n = byte_reader_source(r->buffer, most);
        if (n > 0) {
            r->position = 0;
            r->unread = n;
            return true;
        }
        if (r->stop != nullptr && r->stop(true)) return false;
    }
    return false;
}

}  // namespace

int byte_read(ByteReader* r, int tenths, int ahead) {
    if (r->unread == 0 && !fill(r, tenths, ahead)) return byte_timeout;
    --r->unread;
    return r->buffer[r->position++];
}

int byte_read_some(ByteReader* r, unsigned char* destination, int n, int tenths) {
    if (n <= 0) return 0;
    if (r->unread == 0 && !fill(r, tenths, n)) return 0;
    const int taken = std::min(n, r->unread);
    std::copy_n(r->buffer + r->position, taken, destination);
    r->position += taken;
    r->unread -= taken;
    return taken;
}

int byte_drain(ByteReader* r, int tenths, int limit) {
    int gone = 0;
    while (gone < limit) {
        // With limit 1500, the first fill takes at most 1024 bytes and, if it brings them all, the
        // next at most 476.
        if (r->unread == 0 && !fill(r, tenths, limit - gone)) break;
        const int taken = std::min(limit - gone, r->unread);
        r->position += taken;
        r->unread -= taken;
        gone += taken;
    }
    return gone;
}

bool byte_waiting(const ByteReader* r) { return r->unread > 0 || queue_count() > 0; }

bool byte_wait(const ByteReader* r, int microseconds) {
    return r->unread > 0 || queue_wait_bytes(microseconds);
}

int byte_reader_pending(const ByteReader* r) { return r->unread; }

// The stop hook stays set, and bytes still in the queue are not touched.
void byte_reader_clear(ByteReader* r) {
    r->position = 0;
    r->unread = 0;
}
