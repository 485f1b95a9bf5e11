// Plain-text transfers without a protocol: raw send (line by line, paced by
// the host's echo) and capture. The commands are declared in transfer/transfer.h.
#pragma once

enum RawPoll : int { raw_go_on = 0, raw_stop = 1 };

// Looks at the keyboard without waiting: the escape character (or a keyboard
// that has reached its end) means stop; any other key goes to the host as one
// byte, untranslated.
int raw_poll_key();
