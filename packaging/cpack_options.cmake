# Read by cpack once per generator. The Debian package takes the files Debian's
# policy asks for (gzip-compressed manual page and changelog, the copyright file)
# in place of the plain manual page and LICENSE that `cmake --install` puts in.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_TINTFOLD_BINARY_DIR};tintfold;program;/"
      "${CPACK_TINTFOLD_BINARY_DIR};tintfold;debian;/")
endif()
