# CMake toolchain file: Win32 programs for vantu, x86_64, built with clang.
#   cmake -DCMAKE_TOOLCHAIN_FILE=<tree>/toolchains/vantu-x86_64-clang.cmake ...
set(VANTU_ARCH x86_64)
set(VANTU_TOOLCHAIN clang)
include(${CMAKE_CURRENT_LIST_DIR}/vantu-common.cmake)
