// What the command line tells the file transfers.
#pragma once

struct TransferOptions {
    bool autostart = true;      // false with -noauto: no transfer starts on its own
    bool kermit_basic = false;  // -kermit basic: announce and use nothing beyond basic Kermit
    bool xmodem_1k = false;     // -xmodem 1k: XMODEM uploads send 1024-byte blocks
};

// Set once at start-up, before the worker threads start; read-only after.
extern TransferOptions transfer_options;
