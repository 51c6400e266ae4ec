# Shared by the vantu-<arch>-<compiler>.cmake toolchain files, which set
# VANTU_ARCH (i386, x86_64) and VANTU_TOOLCHAIN (clang, gcc). Every compile
# and link goes through vantu-cc from the same tree, which owns the flags,
# the start-up library and the import libraries.
set(CMAKE_SYSTEM_NAME Windows)
if(VANTU_ARCH STREQUAL "i386")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

# The tree's top, above this file's real folder (a symlinked toolchains
# folder still leads to its own tree).
file(REAL_PATH "${CMAKE_CURRENT_LIST_FILE}" VANTU_TOOLCHAIN_FILE)
get_filename_component(VANTU_HOME "${VANTU_TOOLCHAIN_FILE}" DIRECTORY)
get_filename_component(VANTU_HOME "${VANTU_HOME}" DIRECTORY)
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER "${VANTU_HOME}/bin/vantu-cc")
  set(CMAKE_${lang}_COMPILER_ARG1 "--arch=${VANTU_ARCH} --toolchain=${VANTU_TOOLCHAIN}")
  # vantu-cc links the system's import libraries itself; the platform's
  # usual list would bring in libraries of modules the system lacks.
  set(CMAKE_${lang}_STANDARD_LIBRARIES "" CACHE STRING "libraries linked into every program" FORCE)
endforeach()

# What runs a program the project builds: the tree's runner, so that
# add_test(NAME t COMMAND program) runs `vantu run program.exe` and the
# program's exit code decides the test (as do try_run and
# add_custom_command on a program target).
set(CMAKE_CROSSCOMPILING_EMULATOR "${VANTU_HOME}/bin/vantu;run")
