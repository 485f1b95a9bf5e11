// The two worker threads: the receive thread is the only reader of the link
// and fills the receive queue; the display thread hands what it takes from
// the queue to the emulation and shows the screen.
#pragma once

void receive_thread();
void display_thread();

// True once the receive thread has ended because the link's read failed.
bool link_failed();
// Forgets an earlier link failure (a new session's start, tests).
void workers_reset();
