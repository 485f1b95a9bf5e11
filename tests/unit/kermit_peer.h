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

inline unsigned crc16(const std::string& body) {
    unsigned crc = 0;
    for (unsigned char c : body) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

// The check characters of block check type 1, 2 or 3 over body.
inline std::string check_chars(int type, const std::string& body) {
    std::string out;
    if (type == 3) {
        unsigned c = crc16(body);
        out += static_cast<char>(((c >> 12) & 0x0F) + 32);
        out += static_cast<char>(((c >> 6) & 0x3F) + 32);
        out += static_cast<char>((c & 0x3F) + 32);
    } else if (type == 2) {
        unsigned s = 0;
        for (unsigned char c : body) s += c;
        s &= 0xFFF;
        out += static_cast<char>(((s >> 6) & 0x3F) + 32);
        out += static_cast<char>((s & 0x3F) + 32);
    } else {
        out += static_cast<char>(check_of(body) + 32);
    }
    return out;
}

// A packet with the given block check; long (LEN blank, extended length)
// when `long_form` or when the data do not fit a normal one.
inline std::string build_checked(char type, int seq, const std::string& data, int check, bool long_form = false) {
    std::string body;
    if (long_form || data.size() + 2 + check > 94) {
        const int rest = static_cast<int>(data.size()) + check;
        body += ' ';
        body += static_cast<char>(seq + 32);
        body += type;
        body += static_cast<char>(rest / 95 + 32);
        body += static_cast<char>(rest % 95 + 32);
        body += static_cast<char>(check_of(body) + 32);
    } else {
        body += static_cast<char>(data.size() + 2 + check + 32);
        body += static_cast<char>(seq + 32);
        body += type;
    }
    body += data;
    return "\x01" + body + check_chars(check, body) + "\r";
}

// Every packet in bytes with block check `check` (normal and long ones).
inline std::vector<Packet> parse_checked(const std::string& bytes, int check) {
    std::vector<Packet> out;
    size_t i = bytes.find('\x01');
    while (i != std::string::npos && i + 4 < bytes.size()) {
        int len = static_cast<unsigned char>(bytes[i + 1]) - 32;
        Packet p;
        p.seq = static_cast<unsigned char>(bytes[i + 2]) - 32;
        p.type = bytes[i + 3];
        size_t end;
        size_t data_at;
        const int k = p.type == 'S' ? 1 : check;
        if (len == 0) {
            if (i + 7 > bytes.size()) break;
            int rest = (static_cast<unsigned char>(bytes[i + 4]) - 32) * 95 + static_cast<unsigned char>(bytes[i + 5]) - 32;
            end = i + 7 + rest;
            data_at = i + 7;
        } else {
            end = i + 2 + len;
            data_at = i + 4;
        }
        if (len != 0 && len < 3) break;
        if (end > bytes.size() || end < data_at + k) break;
        std::string body = bytes.substr(i + 1, end - k - i - 1);
        p.data = bytes.substr(data_at, end - k - data_at);
        p.check_ok = check_chars(k, body) == bytes.substr(end - k, k);
        out.push_back(p);
        i = bytes.find('\x01', end);
    }
    return out;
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
