// Pages of code the guest writes for the program to run: import traps, exit
// guards, call thunks. Every byte no code is written to is int3, and the
// pages are never writable and executable at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantu::guest {

struct StubPages {
    uint8_t* base = nullptr;
    size_t size = 0; // whole pages
};

// Maps fresh pages of at least size bytes, filled with int3 and writable.
bool mapStubPages(size_t size, const char* what, StubPages& pages, std::string& why);
// Writable for code, or readable and executable for the program.
bool setStubPagesWritable(const StubPages& pages, bool writable, const char* what, std::string& why);
void unmapStubPages(StubPages& pages);

// Maps the pages, lets write(base) put the code in, and leaves them
// readable and executable; on failure nothing stays mapped.
template <class Write>
bool makeStubPages(size_t size, const char* what, StubPages& pages, std::string& why, Write&& write)
{
    if (!mapStubPages(size, what, pages, why))
        return false;
    write(pages.base);
    if (setStubPagesWritable(pages, false, what, why))
        return true;
    unmapStubPages(pages);
    return false;
}

// More code into pages already made: writable only while write runs.
template <class Write> bool addToStubPages(const StubPages& pages, const char* what, std::string& why, Write&& write)
{
    if (!setStubPagesWritable(pages, true, what, why))
        return false;
    write(pages.base);
    return setStubPagesWritable(pages, false, what, why);
}

} // namespace vantu::guest
