# Cross-builds a 64-bit Windows executable with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#         -DCMAKE_PREFIX_PATH=/where/the/mingw/builds/of/hwy/and/gtest/are/installed
#
# scripts/build-windows.sh does all of it, dependencies included.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TINTFOLD_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model: GoogleTest uses std::mutex, which the win32 model of GCC 12
# does not provide. Its winpthread runtime is linked statically like the rest.
find_program(CMAKE_C_COMPILER NAMES ${TINTFOLD_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TINTFOLD_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TINTFOLD_MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW tree and from the prefixes named in
# CMAKE_PREFIX_PATH, never from the host's Linux libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${TINTFOLD_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC for 64-bit Windows cannot align the stack beyond 16 bytes, yet where it spills a
# 32- or 64-byte vector it may move it with an aligned instruction, which faults on an
# unlucky stack. No kernel spills one today, but a changed one could: the assembler
# turns such moves into unaligned ones, as fast on aligned data, so the AVX2 and
# AVX-512 paths stay safe.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# One self-contained .exe: libgcc, libstdc++ and winpthread inside, so it needs no DLL
# beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest, and the build where it runs a program it made, go through Wine when it is
# there: quietly, and in a prefix of its own in the build folder unless WINEPREFIX
# names one (an empty -DCMAKE_CROSSCOMPILING_EMULATOR= keeps Wine out of a build).
find_program(TINTFOLD_WINE NAMES wine64 wine)
if(TINTFOLD_WINE AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  if(DEFINED ENV{WINEPREFIX})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${TINTFOLD_WINE})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
                                      WINEDEBUG=-all ${TINTFOLD_WINE})
  endif()
endif()
