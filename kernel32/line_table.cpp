#include "kernel32/line_table.h"

#include "frame/memory.h"
#include "frame/module_lines.h"
#include "kernel32/heap.h"
#include "kernel32/traced_copy.h"

static_assert(line::count == 30, "kernel32's table: 28 stub lines and GetSystemTimeAsFileTime's two");

namespace {

// Addresses of the heap copies, in line-id order.
const char16_t* lineCopies[line::count];

} // namespace

void buildLineTable()
{
    for (unsigned id = 0; id < line::count; ++id) {
        size_t bytes = textBytes(lineTexts[id]);
        void* copy = heapTake(bytes);
        tracedCopy(copy, lineTexts[id], bytes);
        lineCopies[id] = static_cast<const char16_t*>(copy);
    }
    moduleLines = lineCopies;
}
