# cmake --install BUILD --prefix P lays the system out in P as the build
# tree is (cmake/Layout.cmake), so the installed runner and vantu-cc find
# everything from their own real path and the tree can be moved or copied.
install(TARGETS vantu vantu-windowed vantu-guest32 vantu-guest64 RUNTIME DESTINATION ${VANTU_LAYOUT_BIN})
# The live windows' module, which the runner loads from beside itself.
install(TARGETS vantu-desktop LIBRARY DESTINATION ${VANTU_LAYOUT_BIN})
install(PROGRAMS ${CMAKE_BINARY_DIR}/${VANTU_LAYOUT_BIN}/vantu-cc DESTINATION ${VANTU_LAYOUT_BIN})
# The linker maps beside the images name functions in crash reports.
install(DIRECTORY ${VANTU_MODULE_DIR}/ DESTINATION ${VANTU_LAYOUT_MODULES} FILES_MATCHING PATTERN "*.dll" PATTERN "*.map")
install(DIRECTORY ${VANTU_IMPLIB_DIR}/ DESTINATION ${VANTU_LAYOUT_LIB} FILES_MATCHING PATTERN "*.lib" PATTERN "*.awk")
install(FILES ${CMAKE_SOURCE_DIR}/include/vantu.h DESTINATION ${VANTU_LAYOUT_INCLUDE})
install(DIRECTORY ${CMAKE_BINARY_DIR}/${VANTU_LAYOUT_TOOLCHAINS}/ DESTINATION ${VANTU_LAYOUT_TOOLCHAINS})
# The README's links into docs/ (the exports reference, the kernel's
# documents) start at the source tree's top; installed in docs/ beside
# them, they start there.
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/README.md\" readme)
  string(REPLACE \"](docs/\" \"](\" readme \"\${readme}\")
  set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VANTU_LAYOUT_DOCS}/README.md\")
  message(STATUS \"Installing: \${installed}\")
  file(WRITE \"\${installed}\" \"\${readme}\")
")
# The exports reference, one page per module, which the README links to.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/exports DESTINATION ${VANTU_LAYOUT_DOCS})
