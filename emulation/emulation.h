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
