// kernel32's part of the module entry.
#include "frame/module_frame.h"
#include "kernel32/heap.h"
#include "kernel32/line_table.h"

void moduleStart()
{
    // The reset comes before anything else: every module whose entry runs
    // later takes its memory from this heap.
    heapReset();
    buildLineTable();
}
