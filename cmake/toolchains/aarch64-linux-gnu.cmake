# Cross-compiles for 64-bit ARM Linux with Debian's aarch64 toolchain and the
# :arm64 development packages (multiarch).
#
#   cmake -S . -B build-arm64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# scripts/test-arm64.sh installs the packages. Programs built here run on this
# machine through QEMU's user-mode emulator, which is how ctest runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(VELMORIA_CROSS aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELMORIA_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORIA_CROSS}-g++)
find_program(PKG_CONFIG_EXECUTABLE NAMES ${VELMORIA_CROSS}-pkg-config)

# Libraries, headers and CMake packages come from the :arm64 packages, in
# Debian's multiarch folders (/usr/lib/aarch64-linux-gnu), which the library
# architecture above selects. Debian's JUCE is a package of the build machine
# (its sources and juceaide): it alone is looked for among the build
# machine's packages.
set(JUCE_ROOT /usr/lib/x86_64-linux-gnu/cmake)

find_program(VELMORIA_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(VELMORIA_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORIA_QEMU}")
endif()
