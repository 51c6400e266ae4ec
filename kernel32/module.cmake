vantu_pe_module(kernel32
  SURFACE kernel32/surface.inc
  ENTRY32 moduleEntry@12 ENTRY64 moduleEntry
  BASE32 0x61000000 BASE64 0x181000000
  SOURCES ${VANTU_FRAME_SOURCES} kernel32/module.cpp kernel32/heap.cpp kernel32/heap_region.cpp
          kernel32/line_table.cpp kernel32/traced_copy.cpp kernel32/process.cpp
  IMPORTS ntdll)
