// RegisterClassW and the class table it appends to.
#include "user32/classes.h"

#include "frame/kernel32_imports.h"
#include "frame/memory.h"
#include "frame/module_lines.h"

namespace {

constexpr size_t maxClassNameUnits = 256;

// The head holds no class; it lives in the module's data so that an empty
// table needs no allocation.
ClassEntry classTableHead;

// Win32 lets a class be named by an atom, an integer below 0x10000 in
// place of a string pointer. No atoms exist here, and such a value must not
// be read through, so it names no class, just like null.
bool isNamePointer(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) >= 0x10000; }

size_t classNameUnits(LPCWSTR name)
{
    size_t units = 0;
    while (units < maxClassNameUnits && name[units] != 0)
        ++units;
    return units;
}

bool nameEquals(const char16_t* stored, LPCWSTR name, size_t units)
{
    for (size_t i = 0; i < units; ++i) {
        if (stored[i] != name[i])
            return false;
    }
    return stored[units] == 0;
}

ClassEntry* lastClass()
{
    ClassEntry* entry = &classTableHead;
    while (entry->next)
        entry = entry->next;
    return entry;
}

} // namespace

void resetClassTable()
{
    classTableHead.name = nullptr;
    classTableHead.windowClass = nullptr;
    classTableHead.next = nullptr;
}

ClassEntry* findClass(LPCWSTR className)
{
    if (!isNamePointer(className))
        return nullptr;
    size_t units = classNameUnits(className);
    for (ClassEntry* entry = classTableHead.next; entry; entry = entry->next) {
        if (nameEquals(entry->name, className, units))
            return entry;
    }
    return nullptr;
}

// A null lpWndClass, or a class named by null or an atom, registers nothing:
// only the "called" line is written, as for every rejected input, and the
// result is the same 0 as always.
extern "C" ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass)
{
    logLine(line::registerClassCalled);
    if (!lpWndClass || !isNamePointer(lpWndClass->lpszClassName))
        return 0;
    ClassEntry* last = lastClass();

    LPCWSTR className = lpWndClass->lpszClassName;
    size_t units = classNameUnits(className);
    // Heap blocks come zero-filled, so the copy is already NUL-terminated.
    auto* name = static_cast<char16_t*>(heapAllocate((units + 1) * sizeof(char16_t)));
    copyBytes(name, className, units * sizeof(char16_t));

    auto* entry = static_cast<ClassEntry*>(heapAllocate(sizeof(ClassEntry)));
    entry->name = name;
    auto* windowClass = static_cast<WNDCLASSW*>(heapAllocate(sizeof(WNDCLASSW)));
    copyBytes(windowClass, lpWndClass, sizeof(WNDCLASSW));
    entry->windowClass = windowClass;

    last->next = entry;
    logLine(line::registerClassDone);
    return 0;
}
