vantu_pe_module(msvcrt
  SURFACE msvcrt/surface.inc
  ENTRY32 moduleEntry@12 ENTRY64 moduleEntry
  BASE32 0x62000000 BASE64 0x182000000
  SOURCES ${VANTU_FRAME_SOURCES} frame/allocator_imports.cpp msvcrt/module.cpp
  IMPORTS ntdll kernel32)
