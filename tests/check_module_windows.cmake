# The built VST3 module (a DLL) as a Windows host and a user's machine see it:
# - it exports its three entry points and no other symbol;
# - its convolution runs on FFTW, linked in (see check_module.cmake);
# - it imports only DLLs that every Windows installation has: the C and C++
#   run-times, libpng, libjpeg, zlib and FFTW are all inside it.
include(${CMAKE_CURRENT_LIST_DIR}/check_fftw_linked.cmake)
cmake_policy(VERSION 3.22)

execute_process(COMMAND ${OBJDUMP} -p "${MODULE}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
endif()

# The export table's name list: lines such as "	[   0] GetPluginFactory".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)*)" table "${headers}")
string(REGEX REPLACE "[ \t]+\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exports "${CMAKE_MATCH_1}")
list(REMOVE_ITEM exports "")
list(SORT exports)
if(NOT exports STREQUAL "ExitDll;GetPluginFactory;InitDll")
    message(FATAL_ERROR "exported symbols are '${exports}', expected ExitDll;GetPluginFactory;InitDll")
endif()
message(STATUS "exports: ${exports}")

execute_process(COMMAND ${NM} --defined-only "${MODULE}" OUTPUT_VARIABLE linked RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
check_fftw_linked("${linked}" "${MODULE}")

# Windows' own DLLs; anything else would have to be shipped in the bundle.
set(system_dlls
    advapi32 comctl32 comdlg32 crypt32 d2d1 d3d11 dwmapi dwrite dxgi gdi32 imm32 iphlpapi kernel32
    msvcrt netapi32 ole32 oleaut32 rpcrt4 setupapi shell32 shlwapi user32 userenv uxtheme
    version wininet winmm ws2_32 wsock32)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
list(REMOVE_DUPLICATES imports)
foreach(dll IN LISTS imports)
    string(TOLOWER "${dll}" name)
    string(REGEX REPLACE "\\.dll$" "" name "${name}")
    if(NOT name IN_LIST system_dlls)
        message(FATAL_ERROR "${MODULE} imports ${dll}, which is not part of Windows: imports are ${imports}")
    endif()
endforeach()
message(STATUS "FFTW is linked; imports: ${imports}")
