# What a host kernel's developers work from, generated from the kernel-call
# table, the record layouts and the surfaces, and committed so that a change
# shows in review: the kernel interface and the loader's duties (from the
# hand-written pages in docs/templates with their tables filled in) and the
# plain-C header. The target regenerate-kernel-docs rewrites them (./dev
# regenerate); a test per file fails with a diff when one is stale.
add_executable(kerneldoc tools/kerneldoc/main.cpp tools/kerneldoc/template.cpp
  tools/kerneldoc/interface_parts.cpp tools/kerneldoc/loader_parts.cpp tools/kerneldoc/c_header.cpp)
target_include_directories(kerneldoc PRIVATE ${CMAKE_SOURCE_DIR})

set(vantu_kernel_docs
  "docs/kernel-interface.md|interface|${CMAKE_SOURCE_DIR}/docs/templates/kernel-interface.md"
  "docs/loader.md|loader|${CMAKE_SOURCE_DIR}/docs/templates/loader.md"
  "include/vantu/kernel_calls.h|c-header|")
set(vantu_kernel_doc_commands)
foreach(entry ${vantu_kernel_docs})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 kind)
  list(GET parts 2 template)
  set(arguments ${kind})
  if(template)
    list(APPEND arguments ${template})
  endif()
  list(APPEND vantu_kernel_doc_commands COMMAND kerneldoc ${arguments} ${CMAKE_SOURCE_DIR}/${file})
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME KernelDocs.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/check_generated.sh ${CMAKE_SOURCE_DIR}/${file}
            $<TARGET_FILE:kerneldoc> ${arguments} -)
endforeach()
add_custom_target(regenerate-kernel-docs
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/include/vantu
  ${vantu_kernel_doc_commands}
  DEPENDS kerneldoc
  COMMENT "rewriting the kernel interface, the loader's page and the C header in the source tree"
  VERBATIM)

# The header compiles as C11 for i386 and x86-64 with gcc, clang and
# mingw-w64, its assertions holding in each.
add_test(NAME KernelDocs.headerCompiles
  COMMAND ${CMAKE_SOURCE_DIR}/tests/kernel_header/compile.sh ${CMAKE_SOURCE_DIR}/include
          ${CMAKE_SOURCE_DIR}/tests/kernel_header/use.c)

install(FILES ${CMAKE_SOURCE_DIR}/include/vantu/kernel_calls.h DESTINATION ${VANTU_LAYOUT_INCLUDE}/vantu)
install(FILES ${CMAKE_SOURCE_DIR}/docs/kernel-interface.md ${CMAKE_SOURCE_DIR}/docs/loader.md
              ${CMAKE_SOURCE_DIR}/docs/trace-format.md
        DESTINATION ${VANTU_LAYOUT_DOCS})
