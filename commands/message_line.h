// Talking to the user on the bottom line while the terminal picture is saved.
#pragma once

#include "platform/console.h"

// The escape character (Ctrl-], the help panel's "Attention Key"): it opens
// the local commands and stops transfers.
constexpr unsigned char escape_character = 0x1D;

// Character code of the next key (0 or 0xE0 for keys without a character),
// waiting for it; -1 once the keyboard has ended. A double-byte character is
// one key: both of its records are taken and its lead byte is returned.
int read_key();
void wait_key();
// 1 when a key was waiting and it is the escape character (or the keyboard has
// ended), else 0; never waits. A waiting key other than escape is consumed,
// a double-byte character whole.
int escape_key_pressed();
void show_message(const char* text);
// Edits `buffer` (NUL-terminated, at most size - 1 bytes of Shift-JIS text)
// after the prompt already on the message line. Returns buffer when accepted,
// nullptr when abandoned. Printable ASCII and whole double-byte characters
// are text; editing keys remove whole characters.
char* read_line(char* buffer, int size);
int help_panel(const char* title);
void show_link_status();

// For a key record just read with kbd_char_in: when it is the lead byte of a
// Shift-JIS character (scan code 0), takes the next record, the trail byte
// the keyboard delivers right behind the lead, and returns its character code
// (not checked: the keyboard sends pairs whole). Otherwise, or when no record
// is waiting, takes nothing and returns -1. Never waits. A one-key consumer
// calls it so that the trail byte is not seen as a key of its own.
int take_trail(const KeyRecord& key);
