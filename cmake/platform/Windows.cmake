# Windows, cross-built with MinGW-w64 (cmake/toolchains/mingw-w64-x86_64.cmake):
# static libpng, libjpeg, zlib and FFTW from VELMORIA_WINDOWS_DEPS, the C and
# C++ run-times linked in, so the module and the test programs load only
# Windows' own DLLs; an NSIS installer and a zip of the bundle.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
velmoria_use_system_codecs(STATIC)

include(${CMAKE_CURRENT_LIST_DIR}/../Fftw.cmake)
# The renderer's file handling is POSIX (realpath, pipes, SIGPIPE).
set(VELMORIA_RENDERER OFF)

add_link_options(-static -static-libgcc -static-libstdc++)

set(VELMORIA_VST3_INSTALL_DIR "C:/Program Files/Common Files/VST3" CACHE PATH "Where install-vst3 puts the bundle")

# JUCE marks the three entry points dllexport, so the DLL exports those
# alone; unused sections are dropped as on Linux. The module gives its
# libstdc++'s pool back as it unloads (plugin/windows/RuntimeOnUnload.cpp).
function(velmoria_module_link_options target)
    target_sources(${target}_VST3 PRIVATE "${CMAKE_SOURCE_DIR}/plugin/windows/RuntimeOnUnload.cpp")
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_compile_options(${target}_VST3 PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target}_VST3 PRIVATE "LINKER:--gc-sections")
endfunction()

# The C run-time's allocator cannot be replaced by defining malloc; the
# allocation test wraps its entry points at link time instead, the aligned
# ones through their import-table entries (tests/RealtimeTests.cpp).
function(velmoria_count_allocations target)
    target_link_options(${target} PRIVATE
        "LINKER:--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free"
        "LINKER:--wrap=__imp__aligned_malloc,--wrap=__imp__aligned_realloc,--wrap=__imp__aligned_free")
endfunction()

# RealtimeSanitizer does not exist for Windows: the real-time tests count
# allocations only.
function(velmoria_realtime_sanitizer target)
endfunction()

macro(velmoria_add_packages)
    include(${CMAKE_SOURCE_DIR}/cmake/PackagingWindows.cmake)
endmacro()
