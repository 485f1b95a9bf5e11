// XMODEM with the one-byte checksum: 128-byte blocks, one file per command.
// The two commands themselves are declared in transfer/transfer.h.
#pragma once
#include <cstdio>

constexpr unsigned char xmodem_soh = 0x01;
constexpr unsigned char xmodem_eot = 0x04;
constexpr unsigned char xmodem_ack = 0x06;
constexpr unsigned char xmodem_nak = 0x15;
constexpr unsigned char xmodem_can = 0x18;   // sent three times when the user stops a transfer

constexpr int xmodem_block_size = 128;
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
void xmodem_send_block(long number, const unsigned char* data);
// Reads one block or an EOT. Returns 1 with *kind SOH (and *number, data
// filled) or EOT, 0 on failure (the reason appended to the status line).
int xmodem_receive_block(int* number, unsigned char* data, int* kind);
