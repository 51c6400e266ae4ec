# Builds the system's PE images with clang and lld-link: every module from
# one set of sources for i386 and x86-64, its export table from its surface
# (through surfacegen), and an import library per module and architecture
# that other modules and Win32 programs link against.

find_program(VANTU_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(VANTU_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(VANTU_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)

set(VANTU_MODULE_DIR ${CMAKE_BINARY_DIR}/${VANTU_LAYOUT_MODULES})
set(VANTU_IMPLIB_DIR ${CMAKE_BINARY_DIR}/${VANTU_LAYOUT_LIB})
file(MAKE_DIRECTORY ${VANTU_MODULE_DIR} ${VANTU_IMPLIB_DIR}/i386 ${VANTU_IMPLIB_DIR}/x86_64
     ${CMAKE_BINARY_DIR}/defs)

set(VANTU_PE_CXXFLAGS
    -std=c++20 -O2 ${VANTU_WARNINGS} -Werror
    -ffreestanding -fno-builtin -nostdlib -nostdinc++
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -mno-stack-arg-probe -fms-extensions
    -I${CMAKE_SOURCE_DIR})

# vantu_pe_arch(ARCH) sets TRIPLE, MACHINE, DLLTOOL_MACHINE, IMPLIB_SUBDIR
# and FRAME_FLAGS.
#
# FRAME_FLAGS keep what a crash report needs to walk the stack, in each
# architecture's own way: on i386 a chain of frame pointers (ebp), on x86-64
# the unwind tables (.pdata / .xdata), since a Win64 frame pointer does not
# point at the saved one and cannot be chained. Leaf functions (the stubs
# among them) keep no frame pointer: they call nothing, so no frame of
# theirs is ever passed, and the walk finds their return address from the
# module's map.
macro(vantu_pe_arch ARCH)
  if(${ARCH} STREQUAL 32)
    set(TRIPLE i686-pc-windows-msvc)
    set(MACHINE x86)
    set(DLLTOOL_MACHINE i386)
    set(IMPLIB_SUBDIR i386)
    set(FRAME_FLAGS -fno-omit-frame-pointer -momit-leaf-frame-pointer -fno-unwind-tables
        -fno-asynchronous-unwind-tables)
  else()
    set(TRIPLE x86_64-pc-windows-msvc)
    set(MACHINE x64)
    set(DLLTOOL_MACHINE i386:x86-64)
    set(IMPLIB_SUBDIR x86_64)
    set(FRAME_FLAGS -fasynchronous-unwind-tables)
  endif()
endmacro()

# Compiles SOURCES for ARCH into objects; their paths land in OUT_VAR.
function(vantu_pe_compile OUT_VAR TAG ARCH DEFINES)
  vantu_pe_arch(${ARCH})
  set(objects)
  foreach(src ${ARGN})
    get_filename_component(base ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${dir}" dirid)
    set(obj ${CMAKE_BINARY_DIR}/pe-obj/${TAG}.${ARCH}/${dirid}_${base}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/pe-obj/${TAG}.${ARCH}
      COMMAND ${VANTU_CLANG} --target=${TRIPLE} ${VANTU_PE_CXXFLAGS} ${FRAME_FLAGS} ${DEFINES}
              -MD -MF ${obj}.d -c ${CMAKE_SOURCE_DIR}/${src} -o ${obj}
      DEPENDS ${CMAKE_SOURCE_DIR}/${src}
      DEPFILE ${obj}.d
      COMMENT "clang ${TRIPLE} ${src}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${OUT_VAR} ${objects} PARENT_SCOPE)
endfunction()

# vantu_import_library(MODULE): import libraries for both architectures.
function(vantu_import_library MODULE)
  foreach(ARCH 32 64)
    vantu_pe_arch(${ARCH})
    set(def ${CMAKE_BINARY_DIR}/defs/${MODULE}.${ARCH}.implib.def)
    set(lib ${VANTU_IMPLIB_DIR}/${IMPLIB_SUBDIR}/${MODULE}.lib)
    add_custom_command(
      OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/defs
      COMMAND surfacegen implib ${MODULE} ${ARCH} ${def}
      COMMAND ${VANTU_DLLTOOL} -m ${DLLTOOL_MACHINE} -k -d ${def} -l ${lib}
      DEPENDS surfacegen
      COMMENT "import library ${IMPLIB_SUBDIR}/${MODULE}.lib"
      VERBATIM)
    add_custom_target(implib-${MODULE}-${ARCH} DEPENDS ${lib})
  endforeach()
endfunction()

# vantu_pe_module(NAME SURFACE file ENTRY32 sym ENTRY64 sym BASE32 addr
#                 BASE64 addr SOURCES ... IMPORTS module ...)
function(vantu_pe_module NAME)
  cmake_parse_arguments(M "" "SURFACE;ENTRY32;ENTRY64;BASE32;BASE64" "SOURCES;IMPORTS" ${ARGN})
  vantu_import_library(${NAME})
  set(all_dlls)
  foreach(ARCH 32 64)
    vantu_pe_arch(${ARCH})
    vantu_pe_compile(objects ${NAME} ${ARCH} "-DMODULE_SURFACE=\"${M_SURFACE}\"" ${M_SOURCES})
    set(def ${CMAKE_BINARY_DIR}/defs/${NAME}.${ARCH}.def)
    set(dll ${VANTU_MODULE_DIR}/${NAME}.${ARCH}.dll)
    # The linker's map, beside the image: crash reports name internal
    # functions from it.
    set(map ${VANTU_MODULE_DIR}/${NAME}.${ARCH}.map)
    set(libs)
    set(lib_targets)
    foreach(imp ${M_IMPORTS})
      list(APPEND libs ${VANTU_IMPLIB_DIR}/${IMPLIB_SUBDIR}/${imp}.lib)
      list(APPEND lib_targets implib-${imp}-${ARCH})
    endforeach()
    add_custom_command(
      OUTPUT ${dll}
      BYPRODUCTS ${map}
      COMMAND surfacegen dll ${NAME} ${ARCH} ${def}
      COMMAND ${VANTU_LLD_LINK} /nologo /dll /nodefaultlib /machine:${MACHINE}
              /entry:${M_ENTRY${ARCH}} /base:${M_BASE${ARCH}} /def:${def}
              /opt:noref /opt:noicf /out:${dll} /map:${map}
              /implib:${CMAKE_BINARY_DIR}/pe-obj/${NAME}.${ARCH}/unused.lib
              ${objects} ${libs}
      DEPENDS ${objects} ${libs} surfacegen
      COMMENT "lld-link ${NAME}.${ARCH}.dll"
      VERBATIM)
    add_custom_target(${NAME}-${ARCH} ALL DEPENDS ${dll})
    if(lib_targets)
      add_dependencies(${NAME}-${ARCH} ${lib_targets})
    endif()
    list(APPEND all_dlls ${NAME}-${ARCH})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VANTU_MODULE_TARGETS ${all_dlls})
  set_property(GLOBAL APPEND PROPERTY VANTU_SURFACES ${NAME} ${M_SURFACE})
  set_property(GLOBAL APPEND PROPERTY VANTU_MODULES ${NAME})
endfunction()

# The frame's sources, linked into every module but ntdll.
set(VANTU_FRAME_SOURCES frame/entry.cpp frame/stubs.cpp)
