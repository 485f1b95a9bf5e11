// Files and directories: wildcard search, the current directory.
#pragma once
#include <cstddef>

// Calls each(name, context) for every entry matching the glob-style pattern
// (a pattern without a directory part searches the current directory; a last
// component of "*.*" means every entry). Names are given as the pattern forms
// them, so a directory part of the pattern stays in front. The search stops
// when each returns false. Returns the number of matches visited, or -1 when
// the search could not start (nothing matched, or an error).
int files_search(const char* pattern, bool (*each)(const char* name, void* context), void* context);

// The absolute path of the current directory into buffer. 0 on success, else
// the errno value (buffer is then the empty text).
int files_current_directory(char* buffer, size_t size);

// Makes path the current directory. 0 on success, else the errno value.
int files_change_directory(const char* path);

// 0 when path exists (is_directory set), else the errno value.
int files_path_info(const char* path, bool* is_directory);

// The file's time of last change in seconds since the epoch; false when the
// file cannot be looked at.
bool files_modified_time(const char* path, long long* seconds);
// Sets the file's time of last change (seconds since the epoch) and leaves
// its time of last access; false when that fails.
bool files_set_modified_time(const char* path, long long seconds);
