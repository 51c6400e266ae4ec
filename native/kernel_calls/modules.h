// The system's modules by name, in the order the kernel maps them and then
// lists their entries in the StartupRecord's module-entry table (every one
// but ntdll, whose entry is the image entry the kernel starts): kernel32
// first, since its entry resets the heap the others allocate from. An image
// is <name>.32.dll or <name>.64.dll.
#pragma once

namespace vantu {

inline constexpr const char* systemModules[] = {"ntdll",    "kernel32", "msvcrt", "user32",
                                                "advapi32", "comctl32", "gdi32",  "shell32"};

// How an image's file name ends for the architecture with this pointer size.
constexpr const char* imageSuffix(unsigned pointerSize) { return pointerSize == 8 ? ".64.dll" : ".32.dll"; }

} // namespace vantu
