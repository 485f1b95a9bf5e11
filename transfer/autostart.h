// Transfers the host starts: the display thread looks for a ZMODEM start
// (sz's ZRQINIT, rz's ZRINIT) or a Kermit Send-Init packet in what it is
// about to draw, and the keyboard thread then runs the matching transfer.
#pragma once

enum AutostartKind : int {
    autostart_none = 0,
    autostart_zmodem_receive,   // the host ran sz: receive into the current directory
    autostart_zmodem_send,      // the host ran rz: ask for files to send
    autostart_kermit_receive,   // the host's Kermit sends
};

// Looks at a batch the display thread took. Returns how many of its bytes
// to draw: all of them, or those before a start just found; then the start
// itself and what follows it are kept for the transfer's reader and a
// transfer waits for autostart_take. Bytes of a start that began in an
// earlier batch were drawn already. Does nothing while a start waits or when
// -noauto turned it off.
int autostart_scan(const unsigned char* bytes, int n);
// The start found, once: autostart_none when there is none.
AutostartKind autostart_take();
// Runs the transfer for a start (display held, screen free): its reader
// first gets the bytes kept, then the queue's.
void autostart_run(AutostartKind kind);
// Forgets partial matches and kept bytes.
void autostart_reset();
// Copies the bytes kept for the transfer (at most max); returns the count.
int autostart_kept(unsigned char* destination, int max);
