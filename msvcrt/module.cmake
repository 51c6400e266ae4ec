# kernel32 comes before ntdll in IMPORTS: both export free, and the first
# import library that defines a name is the one the linker takes.
vantu_pe_module(msvcrt
  SURFACE msvcrt/surface.inc
  ENTRY32 moduleEntry@12 ENTRY64 moduleEntry
  BASE32 0x62000000 BASE64 0x182000000
  SOURCES ${VANTU_FRAME_SOURCES} frame/allocator_imports.cpp msvcrt/module.cpp msvcrt/malloc.cpp
          msvcrt/command_line.cpp msvcrt/float_marker.cpp
  IMPORTS kernel32 ntdll)
