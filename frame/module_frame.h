// What each module supplies to the frame.
#pragma once

// Runs inside the module's entry: puts the module's own state into its
// starting condition. Modules without state define it empty.
void moduleStart();
