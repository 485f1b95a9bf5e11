// What display set-up is told by the command line: the screen size asked
// for, smooth scrolling and the colour slots given.
#pragma once
#include <cstdint>

struct DisplayOptions {
    int rows = 0;  // 0: the console's rows
    int cols = 0;  // 0: the console's columns
    bool smooth = false;
    // Slots 0 to colour_count - 1, put over what MACHINE and DORVIKCL chose.
    uint8_t colours[8] = {};
    int colour_count = 0;
};

// Adds a colour string after the ones already given: the slots it names
// replace theirs, the others stay.
void display_options_add_colours(DisplayOptions& options, const char* text);
