// The command line, read once at start-up into one record that start-up
// hands out: the link and the display get their parts, the emulation is
// chosen from the line code.
#pragma once
#include <string>
#include <vector>

#include "core/usage.h"
#include "link/link_options.h"
#include "screen/display_options.h"
#include "transfer/transfer_options.h"

enum class LinkChoice { serial, network, raw, exec };
enum class LineCode { sjis, euc, jis7, jis8, utf8 };

struct Options {
    UsageRequest usage = UsageRequest::none;  // the first help or version option
    bool log = false;                          // -log
    std::string logfile;                       // -logfile FILE; empty: none
    LinkChoice link_choice = LinkChoice::serial;
    LineCode line_code = LineCode::sjis;
    bool ansi = false;                         // -ansi: the real VT100/VT102 profile
    LinkOptions link;
    DisplayOptions display;
    TransferOptions transfer;
};

// Reads every argument after the program's name. Each is compared as a whole
// and without regard to case; among competing options the last wins, except
// that the first help or version option and the first -net, -raw and -exec
// with a value count; an option whose value would lie past the end is passed over; unknown
// arguments are ignored.
Options options_read(int argc, char** argv);

// The words of a DORVIK environment value, split as a shell splits a command
// line: blanks separate words, single quotes keep everything, double quotes
// keep all but \\ \" \$ \` escapes, a backslash outside quotes keeps the next
// character. Nothing is expanded or run; an unclosed quote runs to the end.
std::vector<std::string> options_split_words(const char* text);
// The options of the environment's words (may be null) and then of the
// command line, so the command line wins; when the command line names a link
// (-port, -net, -raw, -exec), the environment's link options and their values
// are dropped, so that the command line's link is the one used.
Options options_read_with(int argc, char** argv, const char* environment);
