// Programs the user runs from local commands. Both hand the user's terminal
// over in its normal mode and wait for the program to end; afterwards the
// keyboard is raw again and the console redraws in full on its next show.
#pragma once

// Runs the command line through /bin/sh -c. Returns its exit status, or -1
// when it could not be started. line_end_after: write a line end to the
// terminal behind the program's output, while that output is still shown.
int process_run_command_line(const char* line, bool line_end_after);

// Starts the program by name (searched along PATH when it holds no "/") with
// its own name as its only argument. Returns its exit status, or -1 when it
// could not be started.
int process_run_program(const char* name);
