# The folders of the system's tree, relative to its top: the build tree is
# laid out like an installed one, so that the runner and vantu-cc find
# every part from their own real path in either (see host/runner/layout.cpp).
set(VANTU_LAYOUT_BIN bin)               # vantu, vantu-guest32/64, vantu-cc, vantu-desktop.so
set(VANTU_LAYOUT_MODULES modules)       # the sixteen images
set(VANTU_LAYOUT_LIB lib)               # lib/<arch>: import libraries, start-up library
set(VANTU_LAYOUT_TOOLCHAINS toolchains) # CMake toolchain files
set(VANTU_LAYOUT_DOCS docs)             # README and the exports reference
set(VANTU_LAYOUT_INCLUDE include)       # C headers of the system's own interfaces
set(VANTU_LAYOUT_CONFORMANCE share/vantu/conformance) # the conformance kit
