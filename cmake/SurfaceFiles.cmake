# The files generated from the modules' surfaces that are committed to the
# source tree, so that a change to a surface shows as a reviewable diff: a
# plain listing beside each surface.inc and a page of the exports reference
# in docs/exports. The target regenerate-surface-files rewrites them all
# (./dev regenerate); a test per file fails with a diff when one is stale.

# vantu_surface_files(OUT): lists "module;kind;committed file" triples.
function(vantu_surface_files OUT)
  get_property(surfaces GLOBAL PROPERTY VANTU_SURFACES)
  set(files)
  while(surfaces)
    list(POP_FRONT surfaces module surface)
    get_filename_component(dir ${surface} DIRECTORY)
    list(APPEND files "${module}|listing|${dir}/surface.listing" "${module}|reference|docs/exports/${module}.md")
  endwhile()
  set(${OUT} ${files} PARENT_SCOPE)
endfunction()

function(vantu_regenerate_target)
  vantu_surface_files(files)
  set(commands)
  foreach(entry ${files})
    string(REPLACE "|" ";" entry ${entry})
    list(GET entry 0 module)
    list(GET entry 1 kind)
    list(GET entry 2 file)
    list(APPEND commands COMMAND surfacegen ${kind} ${module} ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  add_custom_target(regenerate-surface-files
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/docs/exports
    ${commands}
    DEPENDS surfacegen
    COMMENT "rewriting the surface listings and the exports reference in the source tree"
    VERBATIM)
endfunction()

# One test per committed file: a fresh one must equal it.
function(vantu_surface_file_tests)
  vantu_surface_files(files)
  foreach(entry ${files})
    string(REPLACE "|" ";" entry ${entry})
    list(GET entry 0 module)
    list(GET entry 1 kind)
    list(GET entry 2 file)
    add_test(NAME SurfaceFiles.${kind}.${module}
      COMMAND ${CMAKE_SOURCE_DIR}/tools/check_generated.sh ${CMAKE_SOURCE_DIR}/${file}
              $<TARGET_FILE:surfacegen> ${kind} ${module} -)
  endforeach()
endfunction()
