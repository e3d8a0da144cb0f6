# Cross-builds for 64-bit ARM Linux with Debian's cross compiler and the arm64
# builds of the libraries installed beside the native ones (multiarch):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DTINTFOLD_HIGHWAY_SOURCE="$(bash scripts/highway-source.sh build-deps/src)"
#
# Built programs run through qemu-aarch64 in user mode, so ctest, the test discovery
# and the tests that start the tool work without any binfmt registration. The CPU
# qemu emulates is TINTFOLD_QEMU_CPU: cortex-a72 offers NEON only, max adds SVE and
# SVE2, and "max,sve-default-vector-length=32" gives 256-bit SVE vectors.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 packages put their libraries and CMake package files under
# /usr/lib/aarch64-linux-gnu; the headers in /usr/include are shared with the native
# packages, and the cross compiler already searches them after its own.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(TINTFOLD_QEMU_CPU max CACHE STRING "CPU model qemu-aarch64 emulates for the tests")
# A build that runs nothing it made (the release's, scripts/build-release.sh) needs no
# qemu; the tests of a build without it fail to start.
find_program(TINTFOLD_QEMU_AARCH64 qemu-aarch64)
# No -L prefix: the arm64 loader and libraries of the multiarch packages (libc6:arm64
# and those GoogleTest pulls in) sit where the binaries look for them. With -L, Debian
# 12's qemu-aarch64 7.2 leaves every forked child of a dynamically linked program
# spinning before its first system call, which hangs any test that starts the tool.
if(TINTFOLD_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TINTFOLD_QEMU_AARCH64};-cpu;${TINTFOLD_QEMU_CPU}")
endif()
