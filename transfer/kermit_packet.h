// Kermit packets: the Send-Init parameters and what both sides agreed on,
// building and reading one packet (normal or long, block check 1 to 3), and
// the encoding of the data field (control, eighth-bit and repeat prefixes).
// Until both Send-Inits have shown more, everything is basic Kermit.
#pragma once
#include <cstdio>

constexpr unsigned char kermit_mark = 0x01;       // SOH, fixed in both directions
constexpr int kermit_data_size = 94;              // data fields, sent and received
constexpr int kermit_max_data = 91;               // the most this side sends in one packet
constexpr int kermit_max_received = 92;           // the most a received LEN (0x7F) announces
constexpr int kermit_init_size = 6;
constexpr int kermit_reader_size = 128;           // the most one poll of the queue takes
// Long packets: the longest this side announces and accepts (MAXLX1/MAXLX2),
// and the data field that holds one.
constexpr int kermit_long_max = 9024;
// The longest packet this side asks the peer for: with a window open the
// header costs 2 % of the line, and a line losing one byte in 500 still lets
// a third of the packets through the first time (a sender keeps its length
// when it repeats a packet, so longer ones could never pass such a line).
constexpr int kermit_receive_long = 500;
constexpr int kermit_long_data = kermit_long_max;
constexpr int kermit_window_max = 31;
// Send-Init fields 1 to 6 and the extended ones: QBIN, CHKT, REPT, CAPAS,
// WINDO, MAXLX1, MAXLX2.
constexpr int kermit_init_long_size = 13;
// The most pad characters a peer value can ask for, plus the longest packet.
constexpr int kermit_packet_size = 255 + 10 + kermit_long_data + 1;

constexpr unsigned char kermit_tochar(int x) { return static_cast<unsigned char>(x + 32); }
constexpr int kermit_unchar(unsigned char x) { return x - 32; }
constexpr unsigned char kermit_ctl(unsigned char x) { return static_cast<unsigned char>(x ^ 64); }

struct KermitParams {
    unsigned char own_maxl, own_time, own_npad, own_padc, own_eol, own_qctl;
    unsigned char peer_maxl, peer_npad, peer_padc, peer_eol, peer_qctl;
    // What this side announces beyond the sixth field (nothing: basic Kermit).
    bool own_extended;
    unsigned char own_qbin, own_chkt, own_rept;
    int own_window, own_long;
    // What both sides agreed on: block check type (1-3), eighth-bit prefix
    // and repeat prefix (0: none), longest packet to send (0: basic MAXL),
    // window (1: one packet at a time), attribute packets. The block check of
    // the packets after the Send-Init exchange; the exchange itself uses 1.
    int check_type;
    unsigned char qbin, rept;
    int long_send;
    int window;
    bool attributes;
    // The peer announced extended fields: it reads a data field by its
    // length, so only the controls it and the line need are prefixed.
    bool peer_extended;
    // Received packets came with bit 7 set by the line's parity: it is cleared
    // on every byte read.
    bool parity;
};

extern KermitParams kermit_params;

// Encoded data of the next packet to send, and its length.
extern unsigned char kermit_send_data[kermit_long_data + 8];
extern int kermit_send_length;
// Data of the packet last read, NUL behind it.
extern unsigned char kermit_received_data[kermit_long_data + 1];

// Basic Kermit: own and peer values as announced by a basic peer.
void kermit_defaults();
// Announces the extended fields in this side's Send-Init (after kermit_defaults).
void kermit_offer_extensions();
// Writes this side's Send-Init data; returns its length (6 for basic).
int kermit_build_init(unsigned char* out);
// The peer's Send-Init: takes its values (field 1-6 as basic Kermit, the
// extended ones checked and bounded) and, when both announced them, agrees on
// the extended ones. answering: this side answers the peer's Send-Init, so
// its own announcement follows the peer's (block check, repeat prefix).
void kermit_parse_init(const unsigned char* data, int length);
void kermit_agree(const unsigned char* data, int length, bool answering);
// The Send-Init data of an answer: basic when the peer announced nothing more.
int kermit_build_answer(unsigned char* out, int peer_length);
// Number of check characters of the agreed block check.
int kermit_check_length();
// Block check of type 2 (12-bit sum) and 3 (CRC-16 of Kermit).
unsigned kermit_crc16(const unsigned char* data, int length);
// Data longer than the agreed packet can hold is cut there.
void kermit_send_packet(char type, int seq, int length, const unsigned char* data);
// The same with the block check of the given type (an answer to a Send-Init: 1).
void kermit_send_packet_checked(char type, int seq, int length, const unsigned char* data, int check_type);
// data must hold kermit_data_size bytes (kermit_long_data + 1 once long
// packets are agreed). Returns the type, or 0 for a time-out, a wrong block
// check or an impossible LEN.
int kermit_read_packet(int* length, int* seq, unsigned char* data);
// The time-out of the first byte of a packet in tenths (11 until changed).
void kermit_set_wait(int tenths);
// With more than basic Kermit agreed: how long each byte inside a packet is
// waited for before the packet counts as damaged (0, or a wait not shorter
// than three tenths: the fixed wait of three tenths).
void kermit_set_inside_wait(int microseconds);
// The most data bytes the encoders put in one field now.
int kermit_field_limit();
// Lowers the field limit (a line that damages long packets); 0 restores it.
void kermit_set_field_cap(int cap);
int kermit_block_check(unsigned sum);

int kermit_encode_text(const char* text, unsigned char* out);
// Returns the encoded length, 0 at end of file, -1 when the file cannot be read.
int kermit_encode_file(std::FILE* file, unsigned char* out);
// Writes at most out_size - 1 characters and a NUL.
void kermit_decode_text(char* out, int out_size, const unsigned char* data, int length);
// Returns 1, or 0 when a byte could not be written.
int kermit_decode_file(std::FILE* file, const unsigned char* data, int length);

// True when received bytes wait to be read.
bool kermit_bytes_waiting();
// True when the mark of a packet waits or comes within the time; bytes
// before it (a terminator, the rest of a damaged packet) are thrown away.
bool kermit_mark_within(int microseconds);
// Forgets unread bytes (tests only: a transfer keeps them for the next one).
void kermit_reader_clear();
int kermit_reader_pending();
