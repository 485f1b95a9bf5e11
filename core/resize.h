// Window resizes, followed by the display thread between batches: the screen
// takes the new size, the host is told it where the link can, and otherwise
// the size shows on the message line for a moment so the user can tell the
// host (stty rows R cols C).
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "screen/display_options.h"

using ResizeClock = std::chrono::steady_clock;
// How long the size stays on the message line when no text comes first.
constexpr auto resize_message_time = std::chrono::seconds(2);

// The rows and columns asked for at start-up stay the bound of every later
// size; the size the screen has now is the one the host knows. Until this is
// called resizes are not followed.
void resize_watch(const DisplayOptions& asked);

// The display thread's turn, with text_waiting when it holds a batch to draw:
// has the last picture drawn again for a window of a new size, even while
// the display is held, then takes the display mutex (waiting for it when text waits; a turn without
// text is skipped while a command holds the display, so a resize then waits
// for the hold to end) and runs resize_step.
void resize_follow(bool text_waiting);

// With the display mutex held: takes the size message away when text is
// waiting or its time is up, lays the screen out again when the console's
// size changed, and tells the link the new size or shows it as "RxC" on the
// message line. Both give the host's area, as the link's window_size slot
// takes it: the rows below the title and all columns. 1 when the screen
// changed size.
int resize_step(bool text_waiting, ResizeClock::time_point now);

// Whether the size message is showing (tests).
bool resize_message_shown();
