// The minor modules keep no state: their lines are constant data and their
// exports are stubs.
#include "frame/module_frame.h"

void moduleStart() { }
