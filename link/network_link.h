// Pieces of the network link that tests reach directly.
#pragma once
#include <cstdint>

// Reads "host[:service]": a host starting with a digit is a numeric address,
// anything else a name to look up; the service is a decimal port (leading
// digits) or a TCP service name, "23" when absent or empty. Returns false for
// an invalid host:port (bad address, unknown host or service, port 0 or
// above 65535).
bool network_parse_spec(const char* host_port, uint32_t* address, int* port);
