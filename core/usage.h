// The answers to the help and version options: the usage summary and the
// program's identification. Either ends the program before anything is opened.
#pragma once
#include <cstdio>

enum class UsageRequest { none, help, version };

// The usage summary that the help options print.
const char* usage_text();

// For a help or version request: prints the text on out and returns the exit
// status (0, or 1 when out cannot be written). For none: prints nothing and
// returns -1.
int usage_print(UsageRequest request, std::FILE* out);
