// msvcrt keeps no state of its own: its lines are constant data.
#include "frame/module_frame.h"

void moduleStart() { }
