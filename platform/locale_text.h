// The console's cells hold Shift-JIS; the system's own text (file names,
// paths, command lines) is in the user's locale code, UTF-8 on nearly every
// Linux machine. These convert at that boundary.
#pragma once
#include <string>
#include <string_view>

namespace locale_text {

// The locale's code as iconv names it ("UTF-8" when the locale says nothing
// more than plain ASCII, since the console speaks UTF-8 anyway).
const char* codeset();

// Shift-JIS text (typed at a prompt, held in cells) in the locale's code, for
// a path or a command line. A byte that does not convert is kept as it is, so
// plain ASCII and names already in the locale's code pass unchanged.
std::string from_sjis(std::string_view sjis);

// Text from the system in Shift-JIS, for showing in cells. Every byte that
// does not convert (and every control byte) becomes "?".
std::string to_sjis(std::string_view text);

// True when text is whole, valid text of the locale's code (ASCII included).
bool is_locale_text(std::string_view text);

// A file name from a peer, in the locale's code: kept when it is already
// valid there, otherwise read as Shift-JIS (bytes that do not convert kept).
std::string name_from_peer(std::string_view name);

}  // namespace locale_text
