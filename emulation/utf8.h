// The UTF-8 line code, a fifth emulation beside the four Japanese codes.
#pragma once

#include "emulation/emulation.h"

extern const EmulationOps utf8_emulation;

void utf8_receive(const unsigned char* bytes, int count);
void utf8_key(int ch, int scan, int shift_state);
