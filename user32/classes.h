// The table of registered window classes: a singly linked list that starts
// with a head entry holding no class. Entries are appended at the tail and
// never removed, so the first registration of a name is the one found.
#pragma once

#include "user32/abi.h"

struct ClassEntry {
    char16_t* name;         // user32's copy: at most 256 code units, NUL-terminated
    WNDCLASSW* windowClass; // user32's copy of the caller's WNDCLASSW
    ClassEntry* next;
};

// Empties the table: the module entry's starting condition.
void resetClassTable();

// The first registered class whose name equals className cut to 256 code
// units, or null. A null or integer-atom className names no class.
ClassEntry* findClass(LPCWSTR className);
