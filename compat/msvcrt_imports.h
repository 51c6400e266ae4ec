// What the compatibility module takes from msvcrt: its command-line
// variable, the one the system gives a C runtime.
#pragma once

#include "frame/win32.h"

extern "C" __declspec(dllimport) const char16_t* _wcmdln;
