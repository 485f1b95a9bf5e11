// The -ansi profile's screen effects: a VT100/VT102 with ANSI colours. Its
// modes, character sets, tab stops and saved cursor live in one record; the
// key routines read the two key modes from the main thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "emulation/vt_actions.h"

// Character sets a G0 or G1 designation can name.
enum : int {
    charset_ascii = 0,
    charset_graphics = 1,  // DEC special graphics: line drawing on 0x5F-0x7E
    charset_uk = 2,        // '#' is the pound sign
};

constexpr int ansi_tab_columns = 1024;  // columns past these stop every 8th

struct AnsiCursor {
    uint16_t style = 0;
    int charset[2] = {charset_ascii, charset_ascii};
    int shift = 0;
    int origin = 0;
};

struct AnsiState {
    int autowrap = 1;  // DECAWM
    int origin = 0;    // DECOM: rows count from the region's top and stay in it
    int insert = 0;    // IRM
    int newline = 0;   // LNM: LF, VT and FF return the carriage too
    std::atomic<int> cursor_keys{0};  // DECCKM: ESC O A instead of ESC [ A
    std::atomic<int> keypad{0};       // DECKPAM
    int charset[2] = {charset_ascii, charset_ascii};  // G0, G1
    int shift = 0;                                    // SO: G1 shown
    AnsiCursor saved;                                 // DECSC; row and column in ScreenState
    int held_bottom = -1;  // the region's bottom while a character below it is drawn
    uint8_t tab_stop[ansi_tab_columns] = {};
};

extern AnsiState ansi;
extern const VtActions ansi_actions;

// Modes, character sets, tab stops and saved cursor as at power-on; the
// screen and the style are left alone.
void ansi_state_reset();
// A printable ASCII byte while VtParser::print_hook is set: the character set,
// insert mode and autowrap applied.
void ansi_print(unsigned b);
// Around a character the line code draws itself while print_hook is set: the
// wrap done first as a VT100 does it, the region kept from scrolling below
// its bottom, and a cursor past the last column kept on it without autowrap.
void ansi_before_code_char();
void ansi_after_print();
// The DEC special graphics character for bytes 0x5F-0x7E, else b itself.
uint32_t dec_graphics(unsigned b);

// -ansi keys: Backspace as DEL, the editing and function keys as a VT220-style
// keyboard sends them, the cursor keys by DECCKM; any other key goes to
// code_key, the line code's own routine.
void ansi_key(int ch, int scan, int shift_state, void (*code_key)(int, int, int));
