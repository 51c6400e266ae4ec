// wWinMain for a program without one: calls its WinMain with the command
// line's tail in UTF-8.
#include "sdk/start/system.h"

extern "C" int VANTU_WINAPI wWinMain(void* instance, void* previousInstance, wchar_t*, int showCommand)
{
    using namespace vantu::start;
    const char16_t* tail = commandTail(commandLine());
    char* narrowTail = static_cast<char*>(__builtin_alloca(toUtf8(tail, nullptr)));
    toUtf8(tail, narrowTail);
    return WinMain(instance, previousInstance, narrowTail, showCommand);
}
