// The program's identification and the name it was invoked by.
#pragma once

extern const char version_string[];
extern const char* program_name;  // argv[0] once start-up has it; "dorvik" before
