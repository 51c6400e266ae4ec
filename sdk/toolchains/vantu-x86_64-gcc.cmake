# CMake toolchain file: Win32 programs for vantu, x86_64, built with gcc.
#   cmake -DCMAKE_TOOLCHAIN_FILE=<tree>/toolchains/vantu-x86_64-gcc.cmake ...
set(VANTU_ARCH x86_64)
set(VANTU_TOOLCHAIN gcc)
include(${CMAKE_CURRENT_LIST_DIR}/vantu-common.cmake)
