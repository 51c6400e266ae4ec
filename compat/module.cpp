// The compatibility module's entry builds the narrow command line and the
// argument vector once, from the system's wide command line; its lines are
// constant data.
#include "compat/runtime_state.h"
#include "frame/module_frame.h"

void moduleStart() { buildArguments(); }
