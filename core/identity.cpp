/*
 * Defines the fixed version text and a program name pointer that can be reassigned.
 */
#include "core/identity.h"

const char version_string[] = "Dorvik Term for OS/2, Version 2.03";
const char* program_name = "dorvik";
