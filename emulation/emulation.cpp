#include "emulation/emulation.h"

#include "emulation/kanji.h"
#include "emulation/vt_parser.h"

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
