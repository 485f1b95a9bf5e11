// Basic Kermit packets: the Send-Init parameters, building and reading one
// packet with its one-character block check, and the control-prefix encoding
// of the data field.
#pragma once
#include <cstdio>

constexpr unsigned char kermit_mark = 0x01;       // SOH, fixed in both directions
constexpr int kermit_data_size = 94;              // data fields, sent and received
constexpr int kermit_max_data = 91;               // the most this side sends in one packet
constexpr int kermit_max_received = 92;           // the most a received LEN (0x7F) announces
constexpr int kermit_init_size = 6;
constexpr int kermit_reader_size = 128;           // the most one poll of the queue takes
// The most pad characters a peer value can ask for, plus the longest packet.
constexpr int kermit_packet_size = 255 + 5 + kermit_data_size + 1;

constexpr unsigned char kermit_tochar(int x) { return static_cast<unsigned char>(x + 32); }
constexpr int kermit_unchar(unsigned char x) { return x - 32; }
constexpr unsigned char kermit_ctl(unsigned char x) { return static_cast<unsigned char>(x ^ 64); }

struct KermitParams {
    unsigned char own_maxl, own_time, own_npad, own_padc, own_eol, own_qctl;
    unsigned char peer_maxl, peer_npad, peer_padc, peer_eol, peer_qctl;
};

extern KermitParams kermit_params;

// Encoded data of the next packet to send, and its length.
extern unsigned char kermit_send_data[kermit_data_size];
extern int kermit_send_length;
// Data of the packet last read, NUL behind it.
extern unsigned char kermit_received_data[kermit_data_size];

void kermit_defaults();
int kermit_build_init(unsigned char* out);
void kermit_parse_init(const unsigned char* data, int length);
// Data longer than a LEN character can announce is cut there.
void kermit_send_packet(char type, int seq, int length, const unsigned char* data);
// data must hold kermit_data_size bytes. Returns the type, or 0 for a time-out,
// a wrong block check or an impossible LEN.
int kermit_read_packet(int* length, int* seq, unsigned char* data);
int kermit_block_check(unsigned sum);

int kermit_encode_text(const char* text, unsigned char* out);
// Returns the encoded length, 0 at end of file, -1 when the file cannot be read.
int kermit_encode_file(std::FILE* file, unsigned char* out);
// Writes at most out_size - 1 characters and a NUL.
void kermit_decode_text(char* out, int out_size, const unsigned char* data, int length);
// Returns 1, or 0 when a byte could not be written.
int kermit_decode_file(std::FILE* file, const unsigned char* data, int length);

// Forgets unread bytes (tests only: a transfer keeps them for the next one).
void kermit_reader_clear();
int kermit_reader_pending();
