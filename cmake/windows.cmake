# The Windows build's own parts, included from CMakeLists.txt (before CPack): the
# application manifest built into tintfold.exe, and the download, a ZIP archive
# made by `cpack -G ZIP`:
#
#   tintfold-VERSION-windows-x86_64/tintfold.exe, README.md, LICENSE.txt, tintfold.html
#
# The manual page goes in as HTML (mandoc -T html), which any browser shows.
if(NOT WIN32)
  return()
endif()

enable_language(RC)
set(TINTFOLD_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/tintfold.exe.manifest)
configure_file(packaging/windows/tintfold.exe.manifest ${TINTFOLD_MANIFEST} @ONLY)
configure_file(packaging/windows/tintfold.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tintfold.rc @ONLY)
target_sources(tintfold PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tintfold.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/tintfold.rc APPEND PROPERTY OBJECT_DEPENDS ${TINTFOLD_MANIFEST})

find_program(TINTFOLD_MANDOC mandoc)
if(TINTFOLD_MANDOC)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tintfold.html
    COMMAND ${TINTFOLD_MANDOC} -T html ${CMAKE_CURRENT_SOURCE_DIR}/doc/tintfold.1 > tintfold.html
    DEPENDS doc/tintfold.1
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(tintfold_manual_html ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tintfold.html)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tintfold.html DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
else()
  message(WARNING "no mandoc (Debian's package mandoc): the ZIP archive is made without the manual page")
endif()
install(TARGETS tintfold RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES README.md DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows_zip EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME tintfold-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_CURRENT_BINARY_DIR};tintfold;windows_zip;/")
