// Process-wide state set up at start-up.
#pragma once
#include <cstdio>
#include <mutex>

struct LinkOps;
struct LinkOptions;
struct EmulationOps;
struct Options;

extern char title_buffer[256];
extern std::FILE* log_file;

extern std::mutex display_mutex;
extern std::mutex link_mutex;

const LinkOps* select_link(const Options& options);
const EmulationOps* select_emulation(const Options& options);
// With -log: creates (or empties) dorvik.log in the current directory unless
// the log file is open already. A failing open is silent.
void open_log_file(const Options& options);
// Opens the link as start-up does: on failure the link's reason goes to
// standard error after the program's name.
int open_link_reporting(const LinkOps& link, const LinkOptions& options, const char* terminal_type);
void exit_routine(int code);
int dorvik_main(int argc, char** argv);
