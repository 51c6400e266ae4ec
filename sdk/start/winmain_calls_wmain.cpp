// WinMain for a program without one: calls its wmain with the command line
// split into arguments.
#include "sdk/start/system.h"

extern "C" int VANTU_WINAPI WinMain(void*, void*, char*, int)
{
    using namespace vantu::start;
    ArgumentSizes sizes = splitArguments(commandLine(), nullptr, nullptr);
    auto* text = static_cast<char16_t*>(__builtin_alloca(sizes.characters * sizeof(char16_t)));
    auto** argv = static_cast<char16_t**>(__builtin_alloca((sizes.count + 1) * sizeof(char16_t*)));
    splitArguments(commandLine(), text, argv);
    return wmain(static_cast<int>(sizes.count), reinterpret_cast<wchar_t**>(argv), emptyWideEnvironment);
}
