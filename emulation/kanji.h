// The four line codes: receive routines, key routines and the JIS X 0208 /
// Shift-JIS pair arithmetic they share.
#pragma once

struct BytePair {
    int first;
    int second;
};

// The Shift-JIS pair drawn for a character the console cannot show, or for
// a lead byte whose second byte never came: the geta mark, two columns.
constexpr BytePair substitute_pair = {0x81, 0xAC};

// Only the low 8 bits of each result are meaningful. Inputs are not checked:
// bytes outside 0x21-0x7E go through the same signed arithmetic.
constexpr BytePair jis_to_sjis(int j1, int j2) {
    int s2 = (j1 & 1) ? j2 + 0x1F : j2 + 0x7D;
    if (s2 > 0x7E) ++s2;
    int s1 = ((j1 - 0x21) >> 1) + 0x81;
    if (s1 > 0x9F) s1 += 0x40;
    return {s1 & 0xFF, s2 & 0xFF};
}

constexpr BytePair sjis_to_jis(int s1, int s2) {
    int a = s1 <= 0x9F ? s1 - 0x81 : s1 - 0xC1;
    if (s2 > 0x9E) return {(2 * a + 0x22) & 0xFF, (s2 - 0x7E) & 0xFF};
    int j2 = s2 <= 0x7E ? s2 - 0x1F : s2 - 0x20;
    return {(2 * a + 0x21) & 0xFF, j2 & 0xFF};
}

void sjis_receive(const unsigned char* bytes, int count);
void euc_receive(const unsigned char* bytes, int count);
void jis7_receive(const unsigned char* bytes, int count);
void jis8_receive(const unsigned char* bytes, int count);

// The key routines' state, kept apart from the parser's: they run on the
// main thread while the display thread parses.
struct KeyState {
    int pending = 0;  // key_lead_waits while a typed lead byte waits for its trail
    int lead = 0;     // that lead byte
    int shift = 0;    // the shift the JIS routines last announced: key_shift_*
};
constexpr int key_lead_waits = 4;
constexpr int key_shift_single = 0;
constexpr int key_shift_kanji = 4;
constexpr int key_shift_kana = 5;
extern KeyState key_state;
// Back to single bytes and no waiting lead byte, without telling the host.
void keys_reset();

void sjis_key(int ch, int scan, int shift_state);
void euc_key(int ch, int scan, int shift_state);
void jis7_key(int ch, int scan, int shift_state);
void jis8_key(int ch, int scan, int shift_state);
void function_key(int scan);
