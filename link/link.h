// The link to the host: one table of operations per kind of link.
#pragma once
#include <mutex>
#include <string>

#include "link/link_options.h"

struct LinkOps {
    char* name;                                   // 256-character buffer of the instance
    // Opens and sets up the link and fills name; 1 on success. On failure it
    // releases what it had opened, puts the cause into reason and returns 0.
    // terminal_type is the name a host that asks for it is told.
    int (*open)(const LinkOptions& options, const char* terminal_type, std::string& reason);
    void (*close)();
    void (*show_status)();
    int (*read)(unsigned char* buffer, int max);
    int (*write)(const unsigned char* buffer, int n);
    void (*send_break)();
    // Empties what the link itself holds of received data. Returns 1 when the
    // data already received is to go as well and the terminal start over (the
    // caller does both), 0 for a link that has nothing to flush.
    int (*flush)();
    // Tells the host the screen's new size; 1 when it was told, 0 (or a null
    // slot) when this link cannot tell it. rows and cols are the host's
    // area: the rows below the title. The caller does not hold
    // link_write_mutex.
    int (*window_size)(int rows, int cols) = nullptr;
    // A file transfer starts (binary true) or has ended (false): a link
    // that can carry eight bits untouched on request asks for it here.
    // Called without link_write_mutex held; a null slot has nothing to ask.
    void (*transfer_mode)(bool binary) = nullptr;
};

extern const LinkOps serial_link;
extern const LinkOps network_link;
extern const LinkOps raw_link;
extern const LinkOps* current_link;

// Every write to the host takes this lock (keys, commands, transfers, the
// emulation's status answers, telnet answers sent from inside read), so
// nothing is ever written into the middle of another writer's bytes. Nothing
// else is taken while it is held.
extern std::mutex link_write_mutex;

// Writes through the current link under link_write_mutex.
int link_send(const void* buffer, int n);
// Same, for a caller that already holds link_write_mutex.
int link_send_locked(const void* buffer, int n);

// Tells the current link that a transfer starts or has ended.
void link_transfer_mode(bool binary);
