// The two worker threads: the receive thread is the only reader of the link
// and fills the receive queue; the display thread hands what it takes from
// the queue to the emulation and shows the screen.
#pragma once

struct LinkOptions;

// With on, a failed link read does not end the receive thread: it shows
// "connection lost, waiting" and opens the link again with these options
// every second until it is back or the quit flag is set. Called before the
// thread starts; off (the default) ends the thread as before.
void workers_set_reconnect(bool on, const LinkOptions& options, const char* terminal_type);

void receive_thread();
void display_thread();

// True once the receive thread has ended because the link's read failed.
bool link_failed();
// Forgets an earlier link failure (a new session's start, tests).
void workers_reset();
