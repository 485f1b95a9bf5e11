// YMODEM batch: XMODEM blocks (CRC-16, 1 KiB) with a block 0 before each
// file that names it and gives its size and time; an empty block 0 ends the
// session. The commands are declared in transfer/transfer.h.
#pragma once
#include <string>
#include <vector>

// Whole sessions over the current link; 0 on success, 1 on failure (the
// reason in ymodem_reason). Received files go into the current directory.
int ymodem_receive();
int ymodem_send(const std::vector<std::string>& paths);
extern char ymodem_reason[128];
