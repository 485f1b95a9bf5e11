// -logfile: the session as the user saw it, as UTF-8 text. A row is written
// when it scrolls off the top of the screen, the rows still on the screen
// when the session ends; each session starts with a header line. Text is
// kept in memory and written a block at a time.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// Opens path for appending and puts the session's header (the time given)
// in front of what follows. 1 on success; 0 with the cause in reason.
int session_log_open(const char* path, std::time_t start, std::string& reason);
// True while a log is open and has not failed.
bool session_log_active();
// A row of cells that leaves the screen: its text is logged unless it is the
// title row as display set-up drew it. ext, when not null, holds the row's
// extended cells: their code points are logged.
void session_log_row(const uint16_t* cells, int cols, const uint64_t* ext = nullptr);
// Logs the rows still on the screen (without blank rows at the bottom) and
// closes the log.
void session_log_end();
// The write failure, once: the message the first time it is asked for after
// a failure, the empty text otherwise. After a failure nothing more is logged.
std::string session_log_take_failure();

// The text of a row: Shift-JIS cells as UTF-8, a cell that is no character
// as '?', blanks at the end dropped. With ext, a cell with a code point is
// that character (a wide glyph once), a combining mark follows its cell.
std::string session_log_row_text(const uint16_t* cells, int cols, const uint64_t* ext = nullptr);
// The header line of a session that started at `start` (local time).
std::string session_log_header(std::time_t start);
