# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (GCC, POSIX
# threads: std::thread and std::mutex need them).
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DVELMORIA_WINDOWS_DEPS=/var/cache/velmoria-windows/prefix
#
# VELMORIA_WINDOWS_DEPS is a prefix with static libpng, libjpeg, FFTW and
# GoogleTest built for Windows (scripts/test-windows.sh builds one). Programs built here run
# on this machine through Wine, which is how ctest runs the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORIA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORIA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORIA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORIA_MINGW}-windres)

set(VELMORIA_WINDOWS_DEPS "$ENV{VELMORIA_WINDOWS_DEPS}" CACHE PATH "Prefix with libpng, libjpeg, FFTW and GoogleTest built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORIA_MINGW} ${VELMORIA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's JUCE is a package of the build machine (its sources and juceaide),
# found outside the root path above (cmake/Juce.cmake asks for it that way).
list(APPEND CMAKE_PREFIX_PATH /usr/lib/x86_64-linux-gnu/cmake)

# Debian's Wine keeps its 64-bit loader in Wine's own folder, off PATH.
find_program(VELMORIA_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELMORIA_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORIA_WINE64}")
endif()
