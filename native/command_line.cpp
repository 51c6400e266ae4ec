#include "native/command_line.h"

namespace {
constexpr char16_t commandLineAtLoad[] = u"_wcmdln TODO";
constexpr char16_t commandLineStarted[] = u"_wcmdln";
} // namespace

// A constant initialiser: the loader's base relocation sets it, no code runs.
const char16_t* commandLine = commandLineAtLoad;

void native::setStartedCommandLine() { commandLine = commandLineStarted; }
