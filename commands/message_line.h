// Talking to the user on the bottom line while the terminal picture is saved.
#pragma once

int read_key();
void wait_key();
int escape_key_pressed();
void show_message(const char* text);
// Edits `buffer` (NUL-terminated, at most size - 1 characters) after the prompt
// already on the message line. Returns buffer when accepted, nullptr when
// abandoned.
char* read_line(char* buffer, int size);
int help_panel(const char* title);
void show_link_status();
