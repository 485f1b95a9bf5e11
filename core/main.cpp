/*
 * Passes the arguments to dorvik_main, whose result becomes the exit status.
 */
#include "core/startup.h"

int main(int argc, char** argv) { return dorvik_main(argc, argv); }
