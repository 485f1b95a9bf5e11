// Process-wide state set up at start-up.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

struct LinkOps;
struct EmulationOps;

extern const char version_string[];
extern char title_buffer[256];
extern std::atomic<int16_t> quit_flag;
extern std::FILE* log_file;
extern const char* program_name;     // argv[0]
constexpr unsigned char escape_character = 0x1D;

extern std::mutex display_mutex;
extern std::mutex link_mutex;

const LinkOps* select_link(int argc, char** argv);
const EmulationOps* select_emulation(int argc, char** argv);
void exit_routine(int code);
int dorvik_main(int argc, char** argv);

// Compares whole arguments without regard to case.
bool option_equals(const char* argument, const char* option);
