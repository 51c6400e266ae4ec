// What gdb reads to find the modules: the qXfer:libraries document, each
// module by its file in the modules folder at the address of its .text
// section, as gdb's Windows support places a DLL's symbols.
#pragma once

#include <string>

#include "host/common/protocol.h"

namespace vantu::debugger {

// The program's image in the Loaded event: the one that is no module.
const protocol::ImageReport* programImage(const protocol::event::Loaded& loaded);

std::string libraryList(const protocol::event::Loaded& loaded, const std::string& modulesDir);

} // namespace vantu::debugger
