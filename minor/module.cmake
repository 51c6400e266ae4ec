# The four minor modules: nothing but their surfaces and the frame.
# kernel32 comes before ntdll in IMPORTS: both export free, and the first
# import library that defines a name is the one the linker takes.
set(minor_index 4)
foreach(minor advapi32 comctl32 gdi32 shell32)
  math(EXPR base32 "${VANTU_NTDLL_BASE32} + ${minor_index} * 0x1000000" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR base64 "${VANTU_NTDLL_BASE64} + ${minor_index} * 0x1000000" OUTPUT_FORMAT HEXADECIMAL)
  vantu_pe_module(${minor}
    SURFACE minor/${minor}/surface.inc
    ENTRY32 moduleEntry@12 ENTRY64 moduleEntry
    BASE32 ${base32} BASE64 ${base64}
    SOURCES ${VANTU_FRAME_SOURCES} frame/allocator_imports.cpp minor/stateless.cpp
    IMPORTS kernel32 ntdll)
  math(EXPR minor_index "${minor_index} + 1")
endforeach()
