vantu_pe_module(ntdll
  SURFACE native/surface.inc
  ENTRY32 vantuEntry ENTRY64 vantuEntry
  BASE32 0x60000000 BASE64 0x180000000
  SOURCES
    native/head.cpp
    native/startup.cpp
    native/arena.cpp
    native/lines.cpp
    native/hooks.cpp
    native/command_line.cpp
    native/kernel_exports.cpp
    native/stub_exports.cpp)
