// kernel32 builds its line table in its own heap at start-up.
#pragma once

// Copies every line of the table into the heap, in table order, and points
// moduleLines at the copies. The heap must have been reset just before, so
// that the first line lands at the region start.
void buildLineTable();
