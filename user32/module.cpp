#include "frame/module_frame.h"

void moduleStart() {}
