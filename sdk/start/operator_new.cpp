// C++'s operator new and new[] for the program, over kernel32's HeapAlloc.
// The system's heap never fails a request: one it cannot meet ends the
// process (0xC0000017), so new never returns null, and the nothrow forms
// are the same. Without exceptions there is nothing to throw anyway.
#include "sdk/start/system.h"

namespace std {
enum class align_val_t : decltype(sizeof 0);
struct nothrow_t {
    explicit nothrow_t() = default;
};
} // namespace std

using vantu::start::Size;

namespace {
// HeapAlloc names no heap (there is one) and hands out 8-byte aligned
// blocks, already zero; C++ asks for at least one byte.
void* allocate(Size bytes) { return HeapAlloc(nullptr, 0, bytes != 0 ? bytes : 1); }
} // namespace

void* operator new(Size bytes) { return allocate(bytes); }
void* operator new[](Size bytes) { return allocate(bytes); }
void* operator new(Size bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](Size bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
