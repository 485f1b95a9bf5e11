#include "platform/key_decoder.h"

// Plain bytes only, each one key with scan code 0.
void key_decoder_feed(const unsigned char* bytes, size_t n, std::deque<KeyRecord>& out) {
    for (size_t i = 0; i < n; ++i) {
        KeyRecord k;
        k.ch = bytes[i];
        k.status = 1;
        out.push_back(k);
    }
}
bool key_decoder_pending() { return false; }
void key_decoder_timeout(std::deque<KeyRecord>&) {}
void key_decoder_reset() {}
