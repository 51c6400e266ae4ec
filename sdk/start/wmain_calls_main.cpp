// wmain for a program without one: calls its main with the arguments in
// UTF-8.
#include "sdk/start/system.h"

extern "C" int wmain(int argc, wchar_t** wideArgv, wchar_t**)
{
    using namespace vantu::start;
    auto** argv = static_cast<char**>(__builtin_alloca((static_cast<Size>(argc) + 1) * sizeof(char*)));
    for (int i = 0; i < argc; ++i) {
        const auto* wide = reinterpret_cast<const char16_t*>(wideArgv[i]);
        argv[i] = static_cast<char*>(__builtin_alloca(toUtf8(wide, nullptr)));
        toUtf8(wide, argv[i]);
    }
    argv[argc] = nullptr;
    return main(argc, argv, emptyNarrowEnvironment);
}
