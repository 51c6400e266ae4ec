# The files generated from the modules' surfaces that are committed to the
# source tree, so that a change to a surface shows as a reviewable diff: a
# plain listing beside each surface.inc and a page of the exports reference
# in docs/exports. The target regenerate-surface-files rewrites them all
# (./dev regenerate); a test per file fails with a diff when one is stale.
function(vantu_surface_files)
  get_property(surfaces GLOBAL PROPERTY VANTU_SURFACES)
  set(commands)
  while(surfaces)
    list(POP_FRONT surfaces module surface)
    get_filename_component(dir ${surface} DIRECTORY)
    foreach(kind listing reference)
      if(kind STREQUAL listing)
        set(file ${dir}/surface.listing)
      else()
        set(file docs/exports/${module}.md)
      endif()
      list(APPEND commands COMMAND surfacegen ${kind} ${module} ${CMAKE_SOURCE_DIR}/${file})
      add_test(NAME SurfaceFiles.${kind}.${module}
        COMMAND ${CMAKE_SOURCE_DIR}/tools/check_generated.sh ${CMAKE_SOURCE_DIR}/${file}
                $<TARGET_FILE:surfacegen> ${kind} ${module} -)
    endforeach()
  endwhile()
  add_custom_target(regenerate-surface-files
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/docs/exports
    ${commands}
    DEPENDS surfacegen
    COMMENT "rewriting the surface listings and the exports reference in the source tree"
    VERBATIM)
endfunction()
