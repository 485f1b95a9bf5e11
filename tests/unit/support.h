// Shared fixtures for unit tests: a scripted link that records what is written
// and delivers prepared reads, and an in-memory console.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "link/link.h"

namespace scripted {
// Installs the scripted link as current_link and clears its records.
void install();
// Bytes the next read calls deliver (one read per chunk, cut at max).
void push_read(const std::string& bytes);
// Makes read return -1 once the scripted chunks are used up.
void fail_when_empty(bool fail);
// Everything written to the link, in order.
std::string written();
void clear_written();
int breaks();
int flushes();
extern const LinkOps link;
}  // namespace scripted

// Resets screen state and installs an in-memory console of rows × cols (with
// `ext`, one that keeps extended words, as -ansi and -utf8 ask), then runs
// display set-up with no options and an empty title.
void use_memory_screen(int rows = 25, int cols = 80, bool ext = false);

// An argument vector for the option readers: "dorvik", then the words given.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "dorvik");
        for (auto& w : words) ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
};

// Opens a link as start-up does, with the options read from "dorvik" and
// the words given; the reason for a failure goes to standard error.
int open_link_with(const LinkOps& link, std::vector<std::string> words,
                   const char* terminal_type = "VT100");

// Whole-file helpers for tests that check what a command wrote.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// Puts bytes into the receive queue as if the host had sent them.
void feed(const std::string& bytes);

// Answers a file-name prompt: the prompt offers the previous name again, so
// the line is cleared first (Ctrl-U), then the name and Enter are typed.
void type_name(const std::string& name);
