# Read by cpack once per generator. The Debian package takes the program and the
# documents in the form Debian's policy asks for (compressed manual page, README and
# changelog; the licence as the copyright file) in place of the plain ones that
# `cmake --install` puts in.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_TINTFOLD_BINARY_DIR};tintfold;program;/"
      "${CPACK_TINTFOLD_BINARY_DIR};tintfold;debian;/")
  # A cross build's package (cmake/packaging.cmake names its architecture): dpkg-shlibdeps
  # reads the program with that architecture's objdump and looks up its libraries there.
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  endif()
endif()
