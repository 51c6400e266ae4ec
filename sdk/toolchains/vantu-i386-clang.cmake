# CMake toolchain file: Win32 programs for vantu, i386, built with clang.
#   cmake -DCMAKE_TOOLCHAIN_FILE=<tree>/toolchains/vantu-i386-clang.cmake ...
set(VANTU_ARCH i386)
set(VANTU_TOOLCHAIN clang)
include(${CMAKE_CURRENT_LIST_DIR}/vantu-common.cmake)
