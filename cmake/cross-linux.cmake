# Builds for another Linux architecture with Debian's cross compiler, and
# runs what was built there (tests, benchmarks) under qemu's user mode:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross-linux.cmake -DTESSARINE_TARGET=aarch64
# TESSARINE_TARGET is the first word of the compiler's triplet: aarch64,
# s390x, riscv64, or any other that Debian packages as g++-<target>-linux-gnu.
if(NOT TESSARINE_TARGET)
  message(FATAL_ERROR "Name the architecture: -DTESSARINE_TARGET=aarch64 (or s390x, riscv64, ...)")
endif()
# The compiler checks that CMake makes read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARINE_TARGET)
set(triplet ${TESSARINE_TARGET}-linux-gnu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TESSARINE_TARGET})
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# The target's own libraries only; programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TESSARINE_TARGET} -L /usr/${triplet})
