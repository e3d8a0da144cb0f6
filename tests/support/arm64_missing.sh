# Sourced by the scripts that cross-build the suite for aarch64 and run it under qemu:
# prints the Debian packages that they need and this machine lacks.
arm64_missing() {
  command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || echo g++-aarch64-linux-gnu
  command -v qemu-aarch64 >/dev/null 2>&1 || echo qemu-user
  [ -f /usr/lib/aarch64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || echo libgtest-dev:arm64
}
