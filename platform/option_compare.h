// How command-line words are recognised: as a whole, without regard to case.
// Option names, their named values (modes, machine profiles) and the reader
// that fills the options all compare this way.
#pragma once

// True when the two texts are the same apart from the case of letters; false
// when either is null.
bool option_equals(const char* argument, const char* option);
