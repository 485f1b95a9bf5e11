// A program on a pty as the link: `-exec "ssh user@host"`.
#pragma once
#include <string>

#include "link/link.h"

extern const LinkOps exec_link;

// The link's name for a command line: "exec: " and the command, clipped to
// the name slot; control characters show as '?'.
std::string exec_link_name(const std::string& command);
// The process started by the last open, also after it has ended; -1 before.
int exec_link_child_pid();
