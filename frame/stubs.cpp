// Defines, from the module's surface, its line texts and every logging and
// silent stub. A stub reads none of its arguments; on i386 a stdcall stub's
// parameter is one block of exactly its argument bytes, so that it removes
// them on return. Stubs are named stub_<export>; the export table maps the
// Win32 name onto them, which keeps names such as memcpy free of meaning
// inside the module.
#include "frame/module_lines.h"

namespace {
template <unsigned Words> struct StackWords {
    uint32_t words[Words];
};
} // namespace

#define STACK_ARGS_0
#define STACK_ARGS_4 StackWords<1>
#define STACK_ARGS_8 StackWords<2>
#define STACK_ARGS_12 StackWords<3>
#define STACK_ARGS_16 StackWords<4>
#define STACK_ARGS_20 StackWords<5>
#define STACK_ARGS_24 StackWords<6>
#define STACK_ARGS_28 StackWords<7>
#define STACK_ARGS_32 StackWords<8>
#define STACK_ARGS_36 StackWords<9>
#define STACK_ARGS_40 StackWords<10>
#define STACK_ARGS_44 StackWords<11>
#define STACK_ARGS_48 StackWords<12>

#define CONV_Stdcall __stdcall
#define CONV_Cdecl __cdecl

#define RESULT_TYPE_Zero uintptr_t
#define RESULT_TYPE_One uintptr_t
#define RESULT_TYPE_Float double
#define RESULT_RETURN_Zero return 0;
#define RESULT_RETURN_One return 1;
// The integer result is 0 as well, so a caller that reads eax/rax of a
// floating-point function finds the same 0 as from every other stub.
#define RESULT_RETURN_Float         \
    __asm__ volatile("" ::"a"(0u)); \
    return 0.0;

#define STUB_Logging(sym, conv, bytes, result, text)                           \
    extern "C" RESULT_TYPE_##result CONV_##conv stub_##sym(STACK_ARGS_##bytes) \
    {                                                                          \
        logLine(line::sym);                                                    \
        RESULT_RETURN_##result                                                 \
    }
#define STUB_Silent(sym, conv, bytes, result, text) \
    extern "C" RESULT_TYPE_##result CONV_##conv stub_##sym(STACK_ARGS_##bytes) { RESULT_RETURN_##result }
#define STUB_Real(sym, conv, bytes, result, text)
#define STUB_Data(sym, conv, bytes, result, text)

#define EXPORT(name, kind, conv, bytes, result, text) STUB_##kind(name, conv, bytes, result, text)
#define EXPORT_ARCH(sym, n32, n64, kind, conv, bytes, result, text) STUB_##kind(sym, conv, bytes, result, text)
#define LINE(id, text)
#include MODULE_SURFACE
#undef EXPORT
#undef EXPORT_ARCH
#undef LINE

#define TEXT_Logging(text) text,
#define TEXT_Silent(text)
#define TEXT_Real(text)
#define TEXT_Data(text)
#define EXPORT(name, kind, conv, bytes, result, text) TEXT_##kind(text)
#define EXPORT_ARCH(sym, n32, n64, kind, conv, bytes, result, text) TEXT_##kind(text)
#define LINE(id, text) text,
const char16_t* const lineTexts[line::count + 1] = {
#include MODULE_SURFACE
    nullptr, // keeps the array non-empty for modules without lines
};
#undef EXPORT
#undef EXPORT_ARCH
#undef LINE

const char16_t* const* moduleLines = lineTexts;
