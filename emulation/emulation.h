// The terminal emulation: four VT100 variants that differ in the Japanese
// code on the line.
#pragma once

struct EmulationOps {
    const char* name;
    const char* terminal_type;
    void (*reset)();
    void (*receive)(const unsigned char* bytes, int count);
    void (*key)(int ch, int scan, int shift_state);
};

extern const EmulationOps sjis_emulation;
extern const EmulationOps euc_emulation;
extern const EmulationOps jis7_emulation;
extern const EmulationOps jis8_emulation;
extern const EmulationOps* current_emulation;

void emulation_reset();
// Before a text of the program's own amid the host's: a sequence or a
// character the host left half-way is dropped and a shift into kanji ends,
// so the text is read as itself (screen, attributes and character sets
// stay).
void emulation_end_host_text();

// The -ansi profile over a line code's emulation: the same receive routine,
// the VT100/VT102 parser profile and actions, the -ansi keys, and the name
// with "ANSI" in place of "VT100". One such variant exists at a time.
const EmulationOps* emulation_with_ansi(const EmulationOps* code);
