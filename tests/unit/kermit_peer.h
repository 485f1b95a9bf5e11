// An in-process Kermit peer for the transfer tests: it parses what dorvik
// writes to the link and answers by putting bytes into the receive queue.
// Written from the wire format alone, so it checks the packet layer rather
// than repeating it.
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/receive_queue.h"

namespace peer {

struct Packet {
    char type = 0;
    int seq = 0;
    std::string data;   // as on the wire (still encoded)
    bool check_ok = false;
};

inline int check_of(const std::string& body) {
    unsigned s = 0;
    for (unsigned char c : body) s += c;
    s &= 0xFF;
    return static_cast<int>((s + ((s & 0xC0) >> 6)) & 0x3F);
}

// A packet with NPAD 0 and a CR after it.
inline std::string build(char type, int seq, const std::string& data) {
    std::string body;
    body += static_cast<char>(data.size() + 3 + 32);
    body += static_cast<char>(seq + 32);
    body += type;
    body += data;
    return "\x01" + body + static_cast<char>(check_of(body) + 32) + "\r";
}

// Every packet in bytes, skipping pads and terminators.
inline std::vector<Packet> parse(const std::string& bytes) {
    std::vector<Packet> out;
    size_t i = bytes.find('\x01');
    while (i != std::string::npos && i + 4 < bytes.size()) {
        int len = static_cast<unsigned char>(bytes[i + 1]) - 32;
        if (len < 3 || i + 2 + len > bytes.size()) break;
        Packet p;
        std::string body = bytes.substr(i + 1, len);
        p.seq = static_cast<unsigned char>(bytes[i + 2]) - 32;
        p.type = bytes[i + 3];
        p.data = bytes.substr(i + 4, len - 3);
        p.check_ok = static_cast<unsigned char>(bytes[i + 1 + len]) - 32 == check_of(body);
        out.push_back(p);
        i = bytes.find('\x01', i + 2 + len);
    }
    return out;
}

// Control-prefix encoding with "#", one source byte at a time.
inline std::string encode(const std::string& raw) {
    std::string out;
    for (unsigned char b : raw) {
        unsigned char b7 = b & 0x7F;
        if (b7 < 0x20 || b7 == 0x7F || b7 == '#') {
            out += '#';
            if (b7 != '#') b ^= 64;
        }
        out += static_cast<char>(b);
    }
    return out;
}

inline std::string decode(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char b = data[i];
        if (b == '#' && i + 1 < data.size()) {
            b = data[++i];
            if ((b & 0x7F) != '#') b ^= 64;
        }
        out += static_cast<char>(b);
    }
    return out;
}

// The Send-Init data a peer announces: MAXL 80, TIME 5, no pads, CR, "#".
inline std::string init_data() { return std::string("p%") + " " + "@" + "-" + "#"; }

// What the peer answers to each packet dorvik writes (bytes for the queue,
// or nothing), and everything it has seen.
inline std::function<std::string(const Packet&)> respond;
inline std::vector<Packet> seen;
inline std::string wire;

inline void deliver(const std::string& bytes) {
    if (!bytes.empty())
        queue_put(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

inline int link_write(const unsigned char* buffer, int n) {
    std::string bytes(reinterpret_cast<const char*>(buffer), n);
    wire += bytes;
    for (const Packet& p : parse(bytes)) {
        seen.push_back(p);
        if (respond) deliver(respond(p));
    }
    return n;
}

inline char link_name[link_name_size] = "peer";
inline int link_open(const LinkOptions&, const char*, std::string&) { return 1; }
inline void link_void() {}
inline int link_no_flush() { return 0; }
inline int link_read(unsigned char*, int) { return 0; }

inline const LinkOps link = {link_name, link_open, link_void, link_void,
                             link_read, link_write, link_void, link_no_flush};

// Polls the queue without its 100 ms wait, so time-outs cost no time; an
// empty poll still counts as one of the reader's 11.
inline int empty_polls = 0;
inline int poll_queue(unsigned char* destination, int max) {
    if (queue_count() == 0) {
        ++empty_polls;
        return 0;
    }
    return queue_get(destination, max);
}

inline void reset() {
    respond = nullptr;
    seen.clear();
    wire.clear();
    empty_polls = 0;
    current_link = &link;
}

inline int count(char type) {
    int n = 0;
    for (const Packet& p : seen) n += p.type == type;
    return n;
}

}  // namespace peer
