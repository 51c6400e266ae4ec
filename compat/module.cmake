# The compatibility module: what programs built with a stock C runtime import
# that no system module exports. It is not one of the sixteen images; the
# loader binds to it only what the named module lacks (host/common/import_binding.h).
# msvcrt comes before ntdll among the imports: both export a _wcmdln on
# x86-64, and the command line the module reads is msvcrt's (kernel32 comes
# first for free, as in every module).
vantu_pe_module(compat
  SURFACE compat/surface.inc
  ENTRY32 moduleEntry@12 ENTRY64 moduleEntry
  BASE32 0x68000000 BASE64 0x188000000
  SOURCES ${VANTU_FRAME_SOURCES} frame/allocator_imports.cpp compat/module.cpp compat/runtime_state.cpp
          compat/arguments.cpp compat/c_library.cpp compat/locale.cpp compat/output.cpp
  IMPORTS kernel32 msvcrt ntdll)
