# Fills the staging folder of the Windows packages (cmake/PackagingWindows.cmake):
# the licence and the third-party licences with Windows line ends, and the
# installer script with the version and the installed size.
cmake_policy(VERSION 3.22)

function(write_crlf source destination)
    file(READ "${source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${destination}" "${text}")
endfunction()

write_crlf("${SOURCE_DIR}/LICENSE" "${STAGE}/LICENSE.txt")

set(notices "TolvariVelmoria for Windows: what the plug-in module contains\n\n"
    "The module (TolvariVelmoria.vst3\\Contents\\x86_64-win\\TolvariVelmoria.vst3) is\n"
    "distributed under the GNU General Public License, version 3 or later (LICENSE.txt).\n"
    "It contains, compiled in, JUCE and the VST3 SDK it bundles, FFTW, libpng, libjpeg-turbo,\n"
    "zlib, and the GCC and MinGW-w64 run-time libraries, all built from Debian's sources.\n"
    "Their copyright and licence notices follow, as Debian records them.\n")
foreach(package IN LISTS COPYRIGHTS)
    set(file "/usr/share/doc/${package}/copyright")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "${file} is missing: the Windows packages need the licence of ${package}")
    endif()
    file(READ "${file}" text)
    string(APPEND notices "\n\n==================================================================== ${package}\n\n${text}")
endforeach()
file(WRITE "${STAGE}/notices.txt" "${notices}")
write_crlf("${STAGE}/notices.txt" "${STAGE}/THIRD-PARTY-LICENSES.txt")
file(REMOVE "${STAGE}/notices.txt")

file(GLOB_RECURSE files "${STAGE}/TolvariVelmoria.vst3/*")
set(bytes 0)
foreach(f IN LISTS files)
    file(SIZE "${f}" size)
    math(EXPR bytes "${bytes} + ${size}")
endforeach()
math(EXPR VELMORIA_INSTALLED_KB "(${bytes} + 1023) / 1024")
configure_file("${NSI_IN}" "${STAGE}/installer.nsi" @ONLY)

# The zip's entries in a fixed order (files only; unzipping makes the folders),
# and, for a release, every staged file dated at SOURCE_DATE_EPOCH: the
# installer keeps the date of each file it installs.
file(GLOB_RECURSE bundle_files RELATIVE "${STAGE}" "${STAGE}/TolvariVelmoria.vst3/*")
list(SORT bundle_files)
list(JOIN bundle_files "\n" zip_list)
file(WRITE "${STAGE}/zip-files.txt" "${zip_list}\nLICENSE.txt\nTHIRD-PARTY-LICENSES.txt\n")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    file(GLOB_RECURSE staged LIST_DIRECTORIES true "${STAGE}/*")
    execute_process(COMMAND touch --no-dereference -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged} COMMAND_ERROR_IS_FATAL ANY)
endif()
