// The link to the host: one table of operations per kind of link.
#pragma once
#include <mutex>

struct LinkOps {
    char* name;                                   // 256-character buffer of the instance
    int (*open)(int argc, char** argv);
    void (*close)();
    void (*show_status)();
    int (*read)(unsigned char* buffer, int max);
    int (*write)(const unsigned char* buffer, int n);
    void (*send_break)();
    void (*flush)();
};

constexpr int link_name_size = 256;

extern const LinkOps serial_link;
extern const LinkOps network_link;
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
