// ZMODEM: streaming file transfer with CRC-32 (or CRC-16) checked headers
// and data, several files per session, recovery from errors by position.
// The commands are declared in transfer/transfer.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Frame types.
enum ZmodemType : int {
    zrqinit = 0, zrinit = 1, zsinit = 2, zack = 3, zfile = 4, zskip = 5, znak = 6, zabort = 7,
    zfin = 8, zrpos = 9, zdata = 10, zeof = 11, zferr = 12, zcrc = 13, zchallenge = 14,
    zcompl = 15, zcan = 16, zfreecnt = 17, zcommand = 18, zstderr = 19,
};

constexpr unsigned char zpad = '*';
constexpr unsigned char zdle = 0x18;
constexpr unsigned char zbin = 'A';
constexpr unsigned char zhex = 'B';
constexpr unsigned char zbin32 = 'C';
// Ends of a data subpacket (after ZDLE).
constexpr unsigned char zcrce = 'h';   // end of frame, no answer
constexpr unsigned char zcrcg = 'i';   // more follows, no answer
constexpr unsigned char zcrcq = 'j';   // more follows, answer ZACK
constexpr unsigned char zcrcw = 'k';   // end of frame, answer ZACK

// ZRINIT flags (its fourth byte).
constexpr unsigned char zmodem_canfdx = 0x01;
constexpr unsigned char zmodem_canovio = 0x02;
constexpr unsigned char zmodem_canfc32 = 0x20;
constexpr unsigned char zmodem_escctl = 0x40;
constexpr unsigned char zmodem_esc8 = 0x80;
// ZFILE's first flag byte: resume an interrupted file.
constexpr unsigned char zmodem_resume = 3;

constexpr int zmodem_max_subpacket = 8192;   // longest data subpacket taken
constexpr int zmodem_send_subpacket = 1024;  // length of the ones sent

// What the readers return besides bytes 0-255.
constexpr int zmodem_timeout = -1;
constexpr int zmodem_cancelled = -2;   // five CAN in a row
constexpr int zmodem_error = -3;       // bad escape, bad check, too long
constexpr int zmodem_not_header = -4;  // a ZPAD that starts no header
constexpr int zmodem_frame_end = 0x100;   // or'ed with the end byte

struct ZmodemHeader {
    int type = 0;
    unsigned char data[4] = {};   // position, least significant first; or flags ZF3..ZF0
    int format = 0;               // zbin, zhex or zbin32: a following subpacket's check
};

uint32_t zmodem_position(const ZmodemHeader& h);
ZmodemHeader zmodem_header(int type, uint32_t position);

// Check values: CRC-16 (polynomial 0x1021, from 0) and CRC-32 (the common
// reflected one, from all ones, inverted at the end).
uint16_t zmodem_crc16(uint16_t crc, unsigned char byte);
uint32_t zmodem_crc32(uint32_t crc, unsigned char byte);

// Encoding: what goes on the line for a header or a data subpacket.
// escape_controls escapes every control character (the peer asked for it).
struct ZmodemEncoder {
    bool escape_controls = false;
    unsigned char last = 0;   // the previous byte sent: "@" CR is escaped
    void put(std::string& out, unsigned char c);
};
std::string zmodem_hex_header(const ZmodemHeader& h);
std::string zmodem_binary_header(ZmodemEncoder& e, const ZmodemHeader& h, bool crc32);
std::string zmodem_subpacket(ZmodemEncoder& e, const unsigned char* data, size_t n, unsigned char end, bool crc32);

// Decoding from any byte source: next(tenths) gives a byte or
// zmodem_timeout. Flow-control bytes are dropped; ZDLE sequences are
// undone; five CAN in a row are a cancel.
struct ZmodemDecoder {
    int (*next)(void* context, int tenths) = nullptr;
    void* context = nullptr;
    int tenths = 100;   // the wait for each byte
    int cans = 0;       // CAN bytes in a row seen outside an escape
    int raw();
    int unescaped();
    // The next header: garbage is skipped (up to a limit). Returns the type,
    // or zmodem_timeout, zmodem_cancelled, zmodem_error.
    int header(ZmodemHeader* h);
    // Same, after a ZPAD was already read; zmodem_not_header when the
    // bytes after it start no header.
    int header_after_pad(ZmodemHeader* h);
    // A data subpacket after a header of `format`: up to max bytes into
    // data. Returns zmodem_frame_end | end byte with *n set, or a failure.
    int subpacket(int format, unsigned char* data, int max, int* n);
};

// The file information of ZFILE: name NUL, then size, time (octal), mode
// (octal) and more, separated by blanks.
struct ZmodemFileInfo {
    std::string name;
    int64_t size = -1;
    int64_t time = 0;
};
ZmodemFileInfo zmodem_parse_file_info(const unsigned char* data, int n);
std::string zmodem_file_info(const std::string& name, int64_t size, int64_t time, int files_left,
                             int64_t bytes_left);

// The name a received file is stored under, in the current directory: the
// last part of the peer's path, converted to the locale's code, control
// characters replaced; empty when nothing usable is left ("", ".", "..").
std::string zmodem_local_name(const std::string& peer_name);

// Whole sessions over the current link and the receive queue; 0 on
// success, 1 on failure (the reason in zmodem_reason). Received files go
// into the current directory.
int zmodem_receive();
int zmodem_send(const std::vector<std::string>& paths);
extern char zmodem_reason[128];
// Set while the user stopped the transfer with the escape character.
extern bool zmodem_stopped;
// Header waits in tenths of a second (100; tests shorten them).
extern int zmodem_wait;
