// The receive queue between the receive thread and its readers (the display
// thread, or a transfer while the display is held).
#pragma once
#include <cstddef>

constexpr int queue_size = 8192;

int queue_init();
// Stores all n bytes, waiting for room; gives up (returning what was stored)
// once the quit flag is set.
int queue_put(const unsigned char* source, int n);
// Takes up to max bytes; when empty on entry, waits up to 100 ms (once).
int queue_get(unsigned char* destination, int max);
void queue_flush();
int queue_count();

void receive_thread();
void display_thread();
