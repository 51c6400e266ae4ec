# kernel32 comes first among the imports: ntdll exports a free of its own,
# and user32's free must resolve to kernel32's.
vantu_pe_module(user32
  SURFACE user32/surface.inc
  ENTRY32 moduleEntry@12 ENTRY64 moduleEntry
  BASE32 0x63000000 BASE64 0x183000000
  SOURCES ${VANTU_FRAME_SOURCES} frame/allocator_imports.cpp
          user32/module.cpp user32/classes.cpp user32/window_set.cpp user32/windows.cpp
          user32/posting.cpp user32/messages.cpp user32/painting.cpp user32/fill_rect.cpp
  IMPORTS kernel32 ntdll)
