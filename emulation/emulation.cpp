/*
 * Ties each line code's receive and key routines to a shared reset through tables of function
 * pointers. The ANSI variant wraps one such table: bytes go straight to that code's receive
 * routine, while reset and keys pass through functions here that reach the wrapped table through
 * ansi_code.
 */
#include "emulation/emulation.h"

#include <cstdio>
#include <cstring>

#include "emulation/ansi_actions.h"
#include "emulation/kanji.h"
#include "emulation/vt_parser.h"
#include "screen/screen.h"

const EmulationOps sjis_emulation = {"VT100 SJIS", "VT100", emulation_reset, sjis_receive, sjis_key};
const EmulationOps euc_emulation = {"VT100 EUC", "VT100", emulation_reset, euc_receive, euc_key};
const EmulationOps jis7_emulation = {"VT100 JIS7", "VT100", emulation_reset, jis7_receive, jis7_key};
const EmulationOps jis8_emulation = {"VT100 JIS8", "VT100", emulation_reset, jis8_receive, jis8_key};
const EmulationOps* current_emulation = &sjis_emulation;

// The screen, cursor, attribute, region and sequence registers stay: the
// caller sets the display up again itself when it wants a clean screen.
void emulation_reset() {
    vt.state = vt_ground;
    vt.pending = 0;
    vt.kanji_in = kanji_none;
    vt.kana_shift = 0;
    keys_reset();
}

void emulation_end_host_text() {
    // With the hook set, vt_print_hooked is the resting state; it also keeps the line codes'
    // ground loops from drawing directly.
    vt.state = vt.print_hook ? vt_print_hooked : vt_ground;
    vt.pending = 0;
    vt.kanji_in = kanji_none;
}

namespace {

const EmulationOps* ansi_code = &sjis_emulation;
char ansi_name[32];
EmulationOps ansi_emulation;

void ansi_reset() {
    // emulation_reset leaves profile, actions and style alone, so they are set after it.
    ansi_code->reset();
    vt.profile = vt_profile_ansi;
    vt.actions = &ansi_actions;
    screen.styled = true;
    screen.current_style = 0;
    ansi_state_reset();
}

void ansi_code_key(int ch, int scan, int shift_state) { ansi_key(ch, scan, shift_state, ansi_code->key); }

}  // namespace

const EmulationOps* emulation_with_ansi(const EmulationOps* code) {
    // Must not be the table returned below, or ansi_reset would call itself without end.
    ansi_code = code;
    const char* name = code->name;
    // "VT100 SJIS" becomes "ANSI SJIS"; a name without the prefix is kept whole.
    if (std::strncmp(name, "VT100 ", 6) == 0) name += 6;
    std::snprintf(ansi_name, sizeof ansi_name, "ANSI %s", name);
    ansi_emulation = {ansi_name, code->terminal_type, ansi_reset, code->receive, ansi_code_key};
    return &ansi_emulation;
}
