# Linux: Debian's libpng, libjpeg and zlib under JUCE, FFTW linked into the
# module, a version script for its exports, and the Debian package.
velmoria_use_system_codecs()

include(${CMAKE_CURRENT_LIST_DIR}/../Fftw.cmake)
set(VELMORIA_RENDERER ON)

set(VELMORIA_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where install-vst3 puts the bundle")

# The VST3 module exports its three entry points and nothing else, and keeps
# only the code they reach: JUCE's modules bring much that the plug-in never
# calls.
function(velmoria_module_link_options target)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_compile_options(${target}_VST3 PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target}_VST3 PRIVATE
        "LINKER:--gc-sections"
        "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/vst3-exports.map")
    set_target_properties(${target}_VST3 PROPERTIES
        LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/vst3-exports.map")
endfunction()

# glibc lets a program replace malloc itself (tests/RealtimeTests.cpp does).
function(velmoria_count_allocations target)
endfunction()

macro(velmoria_add_packages)
    include(${CMAKE_SOURCE_DIR}/cmake/Packaging.cmake)
endmacro()
