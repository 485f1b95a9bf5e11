// Turns the bytes the user's terminal sends into key records: plain bytes,
// cursor and function key sequences, and UTF-8 text from an input method.
#pragma once
#include <cstddef>
#include <deque>

#include "platform/console.h"

// Feeds bytes; complete keys are appended to `out`.
void key_decoder_feed(const unsigned char* bytes, size_t n, std::deque<KeyRecord>& out);
// True while a partial sequence waits for more bytes; the caller then waits
// only a short time and calls key_decoder_timeout when nothing came.
bool key_decoder_pending();
// No further byte came in time: what waits is delivered as plain keys.
void key_decoder_timeout(std::deque<KeyRecord>& out);
void key_decoder_reset();
// A character typed through the input method comes as its Shift-JIS bytes
// (local prompts take those). One without a Shift-JIS form only rings the
// bell; with on (the UTF-8 line code) it comes as one key per byte of its
// UTF-8, each with this scan code, and so does one whose Shift-JIS form
// would come back as another character.
constexpr unsigned char utf8_byte_scan = 0xFF;
void key_decoder_pass_utf8(bool on);
