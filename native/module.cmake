vantu_pe_module(ntdll
  SURFACE native/surface.inc
  ENTRY32 vantuEntry ENTRY64 vantuEntry
  BASE32 0x60000000 BASE64 0x180000000
  SOURCES native/module.cpp)
