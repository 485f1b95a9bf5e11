// The help and version options: --help, -help, -h and -? print the usage
// summary, --version the program's identification; both end the program
// before anything is opened. Like every option they are compared whole and
// without regard to case; the first of them on the command line decides.
#pragma once
#include <cstdio>

// The usage summary that the help options print.
const char* usage_text();

// When the command line holds a help or version option: prints the text on
// out and returns the exit status (0, or 1 when out cannot be written).
// Otherwise prints nothing and returns -1.
int usage_options(int argc, char** argv, std::FILE* out);
