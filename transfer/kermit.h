// Kermit send and receive: the two state machines over the packet layer, with
// their retry accounting and failure reasons.
#pragma once
#include <cstdio>

constexpr int kermit_name_size = 64;   // received names: 63 characters and the NUL

extern char kermit_state;
extern int kermit_seq;
extern int kermit_tries;
extern int kermit_repeats;
extern int kermit_retry_limit;
extern int kermit_repeat_limit;
extern const char* kermit_reason;

// Sends every name set by kermit_set_send_names (the send command sets the
// matches of its patterns). Returns 1 on success, 0 on failure.
int kermit_send();
// Receives files until the host ends the transfer. Returns 1 or 0.
int kermit_receive();

// The names kermit_send works through, each as it is to be opened.
void kermit_set_send_names(const char* const* names, int count);
void kermit_clear_send_names();

// The name under which a received file is created: the peer's name in the
// locale's code (a Shift-JIS name converted), then the text after its last
// "/", "\" or ":", cut to size - 1 bytes at the end of a character. Returns 0
// when nothing usable is left ("", ".", "..").
int kermit_plain_receive_name(const char* full, char* plain, int size);

// Puts the retry limits back to their start-up values (tests).
void kermit_limits_reset();
