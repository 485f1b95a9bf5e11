/*
 * Runs a command line or shell, or saves the screen's text, restoring the display afterwards.
 */
#pragma once

void execute_command();
void run_shell();
void save_screen_to_file(int append);
