// What a link is told when it opens: the serial device and its settings, the
// host to connect to. The option reader fills them from the command line.
#pragma once
#include <cstdint>
#include <string>

#include "platform/serial_device.h"

constexpr int link_name_size = 256;

// "serial on %s" has to fit the name slot, so a device name may be up to
// serial_device_name_size - 1 characters long.
constexpr int serial_device_name_size = link_name_size - static_cast<int>(sizeof("serial on ")) + 1;

enum class SerialFlow { none, rtscts, xonxoff };

struct SerialOptions {
    char device_name[serial_device_name_size] = "COM1";
    uint32_t speed = 0;
    bool speed_given = false;
    SerialLineControl line;
    bool mode_given = false;
    SerialFlow flow = SerialFlow::none;  // -flow
    bool flow_valid = true;              // false: -flow named no known mode
};

struct NetworkOptions {
    bool host_given = false;  // false: no -net (or -raw) had a value
    std::string host_port;    // "host" or "host:service"
};

struct ExecOptions {
    bool given = false;       // false: no -exec had a value
    std::string command;      // run through /bin/sh -c
};

struct LinkOptions {
    SerialOptions serial;
    NetworkOptions network;   // -net: TCP with telnet
    NetworkOptions raw;       // -raw: plain TCP
    ExecOptions exec;         // -exec: a program on a pty
    bool reconnect = false;   // -reconnect: wait for a lost line to come back
};
