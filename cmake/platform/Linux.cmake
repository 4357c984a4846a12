# Linux: libpng, libjpeg and zlib under JUCE and FFTW linked into the module,
# a version script for its exports, and the Debian package.

# The codecs are linked in, so that the package and the bundle need none of
# the system's: their package names differ between distributions (libjpeg is
# libjpeg62-turbo on Debian, libjpeg-turbo8 on Ubuntu), and the plug-in only
# ever decodes its own PNG pictures. libpng and libjpeg come position-
# independent from scripts/build-static-codecs.sh, zlib from Debian's archive.
# Without them (or with OFF) the build links the system's shared libraries, as
# a distribution's package would, and its package depends on them.
set(VELMORIA_CODECS_PREFIX "/var/cache/velmoria-codecs/${CMAKE_LIBRARY_ARCHITECTURE}"
    CACHE PATH "Static, position-independent libpng and libjpeg (scripts/build-static-codecs.sh)")
set(codecs_built OFF)
if(EXISTS "${VELMORIA_CODECS_PREFIX}/.complete")
    set(codecs_built ON)
endif()
option(VELMORIA_STATIC_CODECS "Link libpng, libjpeg and zlib into the plug-in" ${codecs_built})
if(VELMORIA_STATIC_CODECS AND NOT codecs_built)
    message(FATAL_ERROR "no static libpng and libjpeg in ${VELMORIA_CODECS_PREFIX}: run scripts/build-static-codecs.sh, "
                        "or configure with -DVELMORIA_STATIC_CODECS=OFF to link the system's shared libraries")
endif()
if(VELMORIA_STATIC_CODECS)
    velmoria_use_system_codecs(STATIC PREFIX "${VELMORIA_CODECS_PREFIX}")
else()
    message(STATUS "libpng, libjpeg and zlib: the system's shared libraries, which the package then depends on "
                   "(no static ones in ${VELMORIA_CODECS_PREFIX}, or VELMORIA_STATIC_CODECS=OFF)")
    velmoria_use_system_codecs()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../Fftw.cmake)
set(VELMORIA_RENDERER ON)

# Ninja relinks when an input is newer than its output, but dpkg keeps a
# package's file dates: a static library upgraded after a build (installing
# the arm64 libraries upgrades this machine's zlib1g-dev to the same version)
# looks older than the module linked from the one before. Every build hashes
# the archives the module links and relinks it when one of them changed.
set(linked_archives "")
foreach(library IN ITEMS "${ZLIB_LIBRARY_RELEASE}" "${PNG_LIBRARY_RELEASE}" "${JPEG_LIBRARY_RELEASE}" "${FFTW3F_LIBRARY}")
    if(library MATCHES "\\.a$")
        list(APPEND linked_archives "${library}")
    endif()
endforeach()
set(VELMORIA_ARCHIVES_STAMP "${CMAKE_BINARY_DIR}/linked-archives.sha256")
add_custom_target(velmoria_linked_archives
    COMMAND ${CMAKE_COMMAND} "-DARCHIVES=${linked_archives}" "-DSTAMP=${VELMORIA_ARCHIVES_STAMP}"
            -P "${CMAKE_CURRENT_LIST_DIR}/../HashArchives.cmake"
    BYPRODUCTS "${VELMORIA_ARCHIVES_STAMP}"
    VERBATIM)

set(VELMORIA_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where install-vst3 puts the bundle")

# The VST3 module exports its three entry points and nothing else, and keeps
# only the code they reach: JUCE's modules bring much that the plug-in never
# calls.
#
# Its thread-local variables (one byte: a flag JUCE's wrapper sets while it
# applies a host's parameter change) live in the static TLS space glibc keeps
# for loaded modules. With the default model, a thread's first touch of them
# made the loader allocate the module's TLS block: on the audio thread, at the
# first Bypass change in each thread.
function(velmoria_module_link_options target)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections -ftls-model=initial-exec)
    target_compile_options(${target}_VST3 PRIVATE -ffunction-sections -fdata-sections -ftls-model=initial-exec)
    target_link_options(${target}_VST3 PRIVATE
        "LINKER:--gc-sections"
        "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/vst3-exports.map")
    set_target_properties(${target}_VST3 PROPERTIES
        LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/vst3-exports.map;${VELMORIA_ARCHIVES_STAMP}")
    add_dependencies(${target}_VST3 velmoria_linked_archives)
    # clang links its sanitizers' runtimes into programs only: a sanitized
    # module (the state fuzz target's) takes them from the program that loads
    # it, in spite of JUCE's --no-undefined.
    if(VELMORIA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_link_options(${target}_VST3 PRIVATE "LINKER:-z,undefs")
    endif()
endfunction()

# glibc lets a program replace malloc itself (tests/RealtimeTests.cpp does).
function(velmoria_count_allocations target)
endfunction()

# LLVM's RealtimeSanitizer (RTSan) for the real-time tests. Debian 12's clang
# 19 ships its runtime (libclang-rt-19-dev) but not yet -fsanitize=realtime,
# so the runtime is linked whole into the test program, whose symbols are
# exported so that the plug-in's calls reach its interceptors too
# (tests/RealtimeContext.h). The newest LLVM's runtime is taken.
function(velmoria_realtime_sanitizer target)
    if(NOT VELMORIA_RTSAN_RUNTIME)
        file(GLOB runtimes "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.rtsan-${CMAKE_SYSTEM_PROCESSOR}.a")
        list(SORT runtimes COMPARE NATURAL ORDER DESCENDING)
        list(POP_FRONT runtimes runtime)
        if(NOT runtime)
            message(FATAL_ERROR "RealtimeSanitizer's runtime libclang_rt.rtsan-${CMAKE_SYSTEM_PROCESSOR}.a is missing: "
                                "install Debian's libclang-rt-19-dev (scripts/install-dependencies.sh does), "
                                "or configure with -DBUILD_TESTING=OFF to build the plug-in without its tests")
        endif()
        set(VELMORIA_RTSAN_RUNTIME "${runtime}" CACHE FILEPATH "RealtimeSanitizer's runtime library")
    endif()
    target_compile_definitions(${target} PRIVATE VELMORIA_RTSAN=1)
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,${VELMORIA_RTSAN_RUNTIME},--no-whole-archive")
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} rt)
endfunction()

macro(velmoria_add_packages)
    include(${CMAKE_SOURCE_DIR}/cmake/Packaging.cmake)
endmacro()
