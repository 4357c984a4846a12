# ccache, and the JUCE to build against: Debian's juce-modules-source by
# default, or a JUCE source tree given as VELMORIA_JUCE_DIR. Shared by the
# plug-in's build and the fuzz targets' (fuzz/CMakeLists.txt).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

set(VELMORIA_JUCE_DIR "" CACHE PATH "JUCE source tree to build against instead of the installed JUCE")
if(VELMORIA_JUCE_DIR)
    add_subdirectory("${VELMORIA_JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
else()
    # JUCE's sources and juceaide belong to the build machine, also when cross-compiling.
    find_package(JUCE CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
endif()
