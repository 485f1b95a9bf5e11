/*
 * Runs the key loop; display_held is 1 only while that loop owns display_mutex.
 */
#pragma once
extern int display_held;
void keyboard_loop();
