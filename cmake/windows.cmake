# The Windows build's own parts, included from CMakeLists.txt (before CPack): the
# resources built into tintfold.exe (manifest, version, icon), and the download, a ZIP
# archive made by `cpack -G ZIP`:
#
#   tintfold-VERSION-windows-x86_64/
#     tintfold.exe, README.txt, LICENSE.txt, tintfold.html (the manual page),
#     sample.bmp, add-to-send-to.cmd, remove-from-send-to.cmd
#
# What a Windows user opens is plain text with CR LF line ends, or HTML, which every
# browser shows; nothing in it points to a Linux path.
if(NOT WIN32)
  return()
endif()

enable_language(RC)
set(TINTFOLD_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/tintfold.exe.manifest)
# Drawn by packaging/windows/make_icon.py, which rewrites it.
set(TINTFOLD_ICON ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/tintfold.ico)
configure_file(packaging/windows/tintfold.exe.manifest ${TINTFOLD_MANIFEST} @ONLY)
configure_file(packaging/windows/tintfold.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tintfold.rc @ONLY)
target_sources(tintfold PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tintfold.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/tintfold.rc APPEND PROPERTY OBJECT_DEPENDS ${TINTFOLD_MANIFEST}
                                                                                          ${TINTFOLD_ICON})

# Text files (and the licence, below) with the line ends of Windows: Notepad before 2018 shows LF-only lines as
# one, and cmd finds labels in a batch file reliably only with CR LF.
set(windows_texts README.txt add-to-send-to.cmd remove-from-send-to.cmd)
foreach(text IN LISTS windows_texts)
  configure_file(packaging/windows/${text} ${CMAKE_CURRENT_BINARY_DIR}/zip/${text} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zip/${text} DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
endforeach()

# The manual as HTML, written for Windows from the manual page and its Windows text.
find_program(TINTFOLD_MANDOC mandoc)
if(TINTFOLD_MANDOC)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tintfold.html
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/doc/tintfold.1
            -DWINDOWS=${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/manual_for_windows.mdoc -DOUT=tintfold-windows.1 -P
            ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/manual_for_windows.cmake
    COMMAND ${TINTFOLD_MANDOC} -T html -I os=Windows tintfold-windows.1 > tintfold.html
    COMMAND ${CMAKE_COMMAND} -DHTML=tintfold.html -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/manual_for_windows.cmake
    DEPENDS doc/tintfold.1 packaging/windows/manual_for_windows.cmake packaging/windows/manual_for_windows.mdoc
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(tintfold_manual_html ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tintfold.html)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tintfold.html DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
else()
  # The program builds; the download, which must hold the manual, does not.
  install(CODE "message(FATAL_ERROR \"no mandoc (Debian's package mandoc) to make the manual page of the ZIP archive\")"
          COMPONENT windows_zip EXCLUDE_FROM_ALL)
endif()
install(TARGETS tintfold RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
configure_file(LICENSE ${CMAKE_CURRENT_BINARY_DIR}/zip/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zip/LICENSE.txt DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES examples/sample.bmp DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME tintfold-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_CURRENT_BINARY_DIR};tintfold;windows_zip;/")
