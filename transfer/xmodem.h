// XMODEM, one file per command: the one-byte checksum with 128-byte blocks
// when the receiver asks with NAK; CRC-16, with 128- or 1024-byte blocks,
// when it asks with "C". The commands themselves are declared in
// transfer/transfer.h.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr unsigned char xmodem_soh = 0x01;
constexpr unsigned char xmodem_stx = 0x02;   // starts a 1024-byte block
constexpr unsigned char xmodem_eot = 0x04;
constexpr unsigned char xmodem_ack = 0x06;
constexpr unsigned char xmodem_nak = 0x15;
constexpr unsigned char xmodem_can = 0x18;   // sent three times when the user stops a transfer
constexpr unsigned char xmodem_crc_request = 'C';

constexpr int xmodem_block_size = 128;
constexpr int xmodem_long_block_size = 1024;
// What xmodem_read_byte returns when nothing came in time.
constexpr int xmodem_timeout = -1;
// 127 characters and the terminating NUL.
constexpr int xmodem_status_size = 128;
constexpr int xmodem_max_retry = 9;   // one more failure than this ends a transfer

// Transfer states; the loop runs while the state is above xmodem_failure.
enum XmodemState : int {
    xmodem_success = 0,
    xmodem_failure = 1,
    xmodem_retry_over = 2,
    xmodem_start = 3,      // sender: wait for the first NAK; receiver: send it
    xmodem_exchange = 4,   // sender: wait for the answer; receiver: take a block
    xmodem_again = 5,      // sender: repeat the block; receiver: drain and NAK
    xmodem_next = 6,       // sender: read and send the next block; receiver: ACK
    xmodem_end = 7,        // sender: EOT; receiver: drain and ACK the EOT
};

extern std::FILE* xmodem_file;
extern long xmodem_block;    // last block sent or accepted, counted from 0, never wraps
extern int xmodem_retry;     // failures in a row since the last progress
extern char xmodem_status[xmodem_status_size];
// Set when the user typed the escape character during a wait; while it is set
// every wait ends at once. Each transfer starts with it clear.
extern bool xmodem_stopped;
// Set when the peer sent CAN CAN: the transfer ends at once.
extern bool xmodem_cancelled;
// How many "C" the receiver sends, each followed by a short wait, before it
// falls back to NAK and the checksum form (3; 0 asks with NAK at once).
extern int xmodem_crc_tries;
// The transfer's block check: true for CRC-16, false for the checksum.
extern bool xmodem_crc;
// Blocks the sender uses once the receiver asked for CRC: 128 or 1024.
// The commands set it (1024 with -xmodem 1k or the menu's 1K choice).
extern int xmodem_send_length;

// Whole transfers of the file at a path (in the locale's code); 0 on success,
// 1 on failure. A receive writes under a temporary name and replaces the
// named file only when the transfer succeeds.
int xmodem_send(const char* name);
int xmodem_receive(const char* name);

// One step of each state table: performs the state's action, returns the next
// state.
int xmodem_sender_step(int state);
int xmodem_receiver_step(int state);

// A byte 0-255 from the receive queue, or xmodem_timeout after `seconds` of
// silence or at once when the user typed the escape character.
int xmodem_read_byte(int seconds);
void xmodem_write_byte(unsigned char byte);
// Throws incoming bytes away until `seconds` of silence or 100 bytes.
void xmodem_drain(int seconds);
// Appends to the status line (cut at its size) and shows it.
void xmodem_status_append(const char* text);

unsigned char xmodem_checksum(const unsigned char* data);
// CRC-16 of the block (polynomial 0x1021, starting from 0), sent high byte
// first.
uint16_t xmodem_crc16(const unsigned char* data, int length);
// True for the name of a serial link (current_link->name) whose device is a
// pseudo-terminal. lrzsz's rx clears its input right after it writes an
// answer; on a pty the next block can already be there and is lost (rx's
// time-out, several seconds), so on such a link each block waits 50 us
// first. Over a real line or a network the answer's own trip takes longer.
bool xmodem_pty_link(const char* link_name);
// The checksum block of 128 bytes.
void xmodem_send_block(long number, const unsigned char* data);
// A block of 128 (SOH) or 1024 (STX) bytes with the CRC-16 when crc is
// true, else with the checksum.
void xmodem_send_block_sized(long number, const unsigned char* data, int length, bool crc);
// Reads one block or an EOT, with the check xmodem_crc names. data holds
// 1024 bytes. Returns 1 with *kind SOH or STX (and *number, data filled:
// 128 or 1024 bytes) or EOT, 0 on failure (the reason appended to the status
// line; xmodem_cancelled set when the peer cancelled).
int xmodem_receive_block(int* number, unsigned char* data, int* kind);
// Same, waiting `first_wait` seconds for the first byte; *silent tells that
// nothing at all came in that time.
int xmodem_receive_block_waiting(int* number, unsigned char* data, int* kind, int first_wait, bool* silent);
// After a CAN was read: true when a second CAN follows within a second (the
// peer cancelled; "cancelled by peer" is appended).
bool xmodem_second_cancel();
// CAN three times: the peer's XMODEM program gives up at once.
void xmodem_cancel_peer();
