#pragma once

constexpr int name_list_slots = 1024;
extern char* name_list[name_list_slots];
extern unsigned short name_list_count;

// Size of the current-directory text and of its edit field: Linux paths are
// often longer than a short fixed buffer would hold.
constexpr int dir_text_size = 1024;

void name_list_clear();
int name_list_add_matches(const char* pattern);
int query_current_directory(char* buffer, int size);
void change_directory();
void list_directory();
