// user32's starting condition: no class registered, no window created.
#include "frame/module_frame.h"
#include "user32/classes.h"
#include "user32/window.h"

void moduleStart()
{
    resetClassTable();
    resetWindowSet();
}
