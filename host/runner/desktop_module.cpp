// The desktop module (vantu-desktop.so): the live windows and SDL2 with
// the many libraries it needs. The runner loads it only for --window, so
// that every other run starts without them.
#include <memory>
#include <string>

#include "host/runner/desktop.h"

extern "C" __attribute__((visibility("default"))) vantu::runner::LiveInput* vantuOpenDesktop(std::string* error)
{
    auto desktop = std::make_unique<vantu::runner::Desktop>();
    if (!desktop->open(*error))
        return nullptr;
    return desktop.release();
}
