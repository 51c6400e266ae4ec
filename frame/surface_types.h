// The vocabulary of a module's surface: the one table per module from which
// its stubs, its export table and ordinals, its line table and the tests'
// expectations all come. Usable by the freestanding modules and the host.
#pragma once

#include <stdint.h>

namespace vantu::surface {

enum class Kind : uint8_t {
    Logging, // logs its one line, returns its fixed result
    Silent,  // returns its fixed result, nothing else
    Real,    // written by hand in the module
    Data,    // an exported variable
};

enum class Conv : uint8_t {
    Stdcall, // i386: the callee removes its argument bytes
    Cdecl,   // i386: the caller removes the arguments
};

enum class Result : uint8_t {
    Zero,  // integer 0 at the full width of the result
    One,   // integer 1 at the full width of the result
    Float, // integer 0, and +0.0 as the floating-point result
    Value, // a real function's own result
};

struct ExportRow {
    const char* symbol; // the C++ name in the module
    const char* name32; // export name in the i386 build
    const char* name64; // export name in the x86-64 build
    Kind kind;
    Conv conv;
    uint32_t bytes; // argument bytes the i386 export removes
    Result result;
    const char16_t* line; // the logging stub's line, else nullptr
    const char* summary;  // what a real export does or a variable holds, else nullptr
};

struct LineRow {
    const char* id;
    const char16_t* text;
};

} // namespace vantu::surface
