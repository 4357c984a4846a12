# The built VST3 module as a host and a user's machine see it:
# - it exports its three entry points and no other symbol;
# - its convolution runs on FFTW: FFTW's planner and real-transform executors
#   are linked in (they are only pulled from the archive when JUCE's FFTW
#   engine calls them), so a build that quietly fell back to JUCE's own FFT
#   fails here;
# - FFTW is inside the module, not a run-time dependency (FFTW=static), or a
#   versioned library that Debian's run-time package provides (FFTW=shared);
# - its thread-local storage is static (initial-exec): it never calls
#   __tls_get_addr, which allocates a thread's block of a loaded module on
#   that thread's first access.
#
# NM and READELF are the target's binutils (a cross build's own).
include(${CMAKE_CURRENT_LIST_DIR}/check_fftw_linked.cmake)
cmake_policy(VERSION 3.22)
if(NOT NM)
    set(NM nm)
endif()
if(NOT READELF)
    set(READELF readelf)
endif()

function(symbols_of out)
    execute_process(COMMAND "${NM}" ${ARGN} "${MODULE}" OUTPUT_VARIABLE text RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "nm ${ARGN} failed on ${MODULE}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${text}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
        list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

symbols_of(exports -D --defined-only)
if(NOT exports STREQUAL "GetPluginFactory;ModuleEntry;ModuleExit")
    message(FATAL_ERROR "exported symbols are '${exports}', expected GetPluginFactory;ModuleEntry;ModuleExit")
endif()
message(STATUS "exports: ${exports}")

symbols_of(imports -D --undefined-only)
if("__tls_get_addr" IN_LIST imports)
    message(FATAL_ERROR "the module reaches its thread-local storage through __tls_get_addr, "
                        "which allocates on a thread's first access (build it with -ftls-model=initial-exec)")
endif()

if(FFTW STREQUAL "shared")
    set(options -D --undefined-only)
else()
    set(options --defined-only)
endif()
execute_process(COMMAND "${NM}" ${options} "${MODULE}" OUTPUT_VARIABLE linked RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm ${options} failed on ${MODULE}")
endif()
check_fftw_linked("${linked}" "${MODULE}")

execute_process(COMMAND "${READELF}" -d "${MODULE}" OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(FFTW STREQUAL "shared")
    if(NOT needed MATCHES "libfftw3f\\.so\\.3")
        message(FATAL_ERROR "the module does not load Debian's libfftw3f.so.3: ${needed}")
    endif()
elseif(needed MATCHES "fftw")
    message(FATAL_ERROR "FFTW should be inside the module, but it is loaded at run time: ${needed}")
endif()
message(STATUS "FFTW (${FFTW}) is linked; run-time libraries: ${needed}")
