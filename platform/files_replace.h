// A received file is written under a temporary name next to its target and
// takes the target's place only when it is complete, so a transfer that fails
// or is stopped leaves an existing file as it was.
#pragma once
#include <cstdio>
#include <string>

struct ReplaceFile {
    std::FILE* file = nullptr;
    std::string target;      // the file to be replaced (a symbolic link followed)
    std::string temporary;   // empty when the target is written in place
};

// Creates a new temporary file (a fresh, unguessable name, never an existing
// one) in the directory of path. A path that names a device or a FIFO cannot
// be replaced and is opened for writing itself. An existing file that may not
// be written is refused, as opening it for writing would be. Returns 1, or 0
// with errno set and nothing created.
int replace_open(ReplaceFile* r, const char* path);

// Writes out, syncs and closes the file, then renames it over the target.
// Returns 1 when the target holds every byte written; 0 when any step failed,
// and the temporary file is then removed.
int replace_commit(ReplaceFile* r);

// Closes the file and removes the temporary file; the target is untouched.
// Does nothing when no file is open.
void replace_abandon(ReplaceFile* r);
