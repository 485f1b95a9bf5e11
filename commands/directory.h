#pragma once

constexpr int name_list_slots = 1024;
extern char* name_list[name_list_slots];
extern unsigned short name_list_count;

void name_list_clear();
int name_list_add_matches(const char* pattern);
int query_current_directory(char* buffer, int size);
void change_directory();
void list_directory();
