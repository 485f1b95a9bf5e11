// Talking to the user on the bottom line while the terminal picture is saved.
#pragma once

// Character code of the next key (0 or 0xE0 for keys without a character),
// waiting for it; -1 once the keyboard has ended.
int read_key();
void wait_key();
// 1 when a key was waiting and it is the escape character (or the keyboard has
// ended), else 0; never waits. A waiting key other than escape is consumed.
int escape_key_pressed();
void show_message(const char* text);
// Edits `buffer` (NUL-terminated, at most size - 1 characters) after the prompt
// already on the message line. Returns buffer when accepted, nullptr when
// abandoned.
char* read_line(char* buffer, int size);
int help_panel(const char* title);
void show_link_status();
