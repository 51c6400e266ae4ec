# ntdll's preferred bases; the other modules follow it in steps of 16 MiB.
set(VANTU_NTDLL_BASE32 0x60000000)
set(VANTU_NTDLL_BASE64 0x180000000)

vantu_pe_module(ntdll
  SURFACE native/surface.inc
  ENTRY32 vantuEntry ENTRY64 vantuEntry
  BASE32 ${VANTU_NTDLL_BASE32} BASE64 ${VANTU_NTDLL_BASE64}
  SOURCES
    native/head.cpp
    native/startup.cpp
    native/arena.cpp
    native/lines.cpp
    native/hooks.cpp
    native/command_line.cpp
    native/kernel_exports.cpp
    native/stub_exports.cpp)
