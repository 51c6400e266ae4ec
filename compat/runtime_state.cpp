// The runtime's variables, and the accessors through which the i386 build
// of the runtime (and __iob_func, _errno on both) reaches them.
#include "compat/runtime_state.h"
#include "compat/msvcrt_imports.h"

namespace {
// An environment with no variables: the system has none.
char* noNarrowVariables[1] = {nullptr};
char16_t* noWideVariables[1] = {nullptr};
int32_t errorNumber = 0;
} // namespace

extern "C" {

// Binary, not text, translation: the runtime's default for programs.
int32_t fileMode = 0;
int32_t commitMode = 0;
char** narrowEnvironment = noNarrowVariables;
char16_t** wideEnvironment = noWideVariables;
char* narrowCommandLine = nullptr;
int32_t multibyteMaximumValue = 1;
StreamRecord streams[streamCount] = {
    {nullptr, 0, nullptr, 0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 1, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 2, 0, 0, nullptr},
};

int32_t* CDECL fileModeAddress() { return &fileMode; }
int32_t* CDECL commitModeAddress() { return &commitMode; }
char** CDECL narrowCommandLineAddress() { return &narrowCommandLine; }
// msvcrt's own variable: both builds of a program see the same text.
const char16_t** CDECL wideCommandLineAddress() { return &_wcmdln; }
StreamRecord* CDECL standardStreams() { return streams; }
int32_t* CDECL errorNumberAddress() { return &errorNumber; }
int32_t CDECL multibyteMaximum() { return multibyteMaximumValue; }

} // extern "C"
