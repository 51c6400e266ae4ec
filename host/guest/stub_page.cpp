/*
 * Maps anonymous pages filled with int3 and switches them between writable and executable;
 * makeStubPages and addToStubPages put the code in between those steps.
 */
#include "host/guest/stub_page.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace vantu::guest {

namespace {

constexpr size_t pageSize = 4096;
constexpr uint8_t int3 = 0xCC;

} // namespace

bool mapStubPages(size_t size, const char* what, StubPages& pages, std::string& why)
{
    // Rounds up to whole pages: 1 becomes 4096 and 4097 becomes 8192, while 0 stays 0, which mmap
    // refuses.
    size = (size + pageSize - 1) & ~(pageSize - 1);
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        why = std::string("cannot map the ") + what + ": " + std::strerror(errno);
        return false;
    }
    std::memset(at, int3, size);
    pages = {static_cast<uint8_t*>(at), size};
    return true;
}

bool setStubPagesWritable(const StubPages& pages, bool writable, const char* what, std::string& why)
{
    if (mprotect(pages.base, pages.size, writable ? PROT_READ | PROT_WRITE : PROT_READ | PROT_EXEC) == 0)
        return true;
    why = std::string("cannot protect the ") + what + ": " + std::strerror(errno);
    return false;
}

void unmapStubPages(StubPages& pages)
{
    // Clearing the record afterwards makes a second call do nothing.
    if (pages.base)
        munmap(pages.base, pages.size);
    pages = {};
}

} // namespace vantu::guest
