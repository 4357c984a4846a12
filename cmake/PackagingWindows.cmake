# Windows packages, made on the build machine:
#
#   cmake --build build-windows --target windows-packages
#
# - TolvariVelmoria-<version>-win64-setup.exe, an NSIS installer that puts the
#   bundle into %COMMONPROGRAMFILES%\VST3, shows the licence and registers an
#   uninstaller (packaging/windows/installer.nsi.in);
# - TolvariVelmoria-<version>-win64.zip, the bundle for copying by hand.
#
# Both hold the same staged copy: the bundle with its module stripped, the
# licence, and the licences of what the module contains (Debian's copyright
# files of the sources the static libraries were built from). Both stamp
# times: the linker and strip into the module's header, the zip and the
# installer for every file. With SOURCE_DATE_EPOCH set, as scripts/release.sh
# sets it, that time is the one stamped, so a build of the same commit gives
# the same bytes.
find_program(VELMORIA_MAKENSIS makensis REQUIRED)

set(VELMORIA_STAGE "${CMAKE_BINARY_DIR}/packaging/stage")
set(VELMORIA_INSTALLER "${CMAKE_BINARY_DIR}/TolvariVelmoria-${PROJECT_VERSION}-win64-setup.exe")
set(VELMORIA_ZIP "${CMAKE_BINARY_DIR}/TolvariVelmoria-${PROJECT_VERSION}-win64.zip")
set(VELMORIA_THIRD_PARTY_COPYRIGHTS
    juce-modules-source libfftw3-single3 libpng16-16 libjpeg62-turbo libz-mingw-w64
    gcc-mingw-w64-x86-64-posix-runtime mingw-w64-common)

add_custom_command(
    OUTPUT "${VELMORIA_STAGE}/stamp"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${VELMORIA_STAGE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMORIA_STAGE}"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${VELMORIA_VST3_BUNDLE}" "${VELMORIA_STAGE}/TolvariVelmoria.vst3"
    COMMAND ${CMAKE_STRIP} --strip-unneeded "${VELMORIA_STAGE}/TolvariVelmoria.vst3/Contents/x86_64-win/TolvariVelmoria.vst3"
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${VELMORIA_STAGE} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            "-DCOPYRIGHTS=${VELMORIA_THIRD_PARTY_COPYRIGHTS}"
            "-DNSI_IN=${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi.in"
            -DPROJECT_VERSION=${PROJECT_VERSION} -DVELMORIA_INSTALLER=${VELMORIA_INSTALLER}
            -P "${CMAKE_SOURCE_DIR}/cmake/StageWindowsPackage.cmake"
    COMMAND ${CMAKE_COMMAND} -E touch "${VELMORIA_STAGE}/stamp"
    DEPENDS TolvariVelmoria_VST3 "${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi.in"
            "${CMAKE_SOURCE_DIR}/cmake/StageWindowsPackage.cmake" "${CMAKE_SOURCE_DIR}/LICENSE"
    VERBATIM)

add_custom_command(
    OUTPUT "${VELMORIA_INSTALLER}"
    COMMAND ${VELMORIA_MAKENSIS} -V2 -NOCD installer.nsi
    WORKING_DIRECTORY "${VELMORIA_STAGE}"
    DEPENDS "${VELMORIA_STAGE}/stamp"
    VERBATIM)

add_custom_command(
    OUTPUT "${VELMORIA_ZIP}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${VELMORIA_ZIP}"
    COMMAND ${CMAKE_COMMAND} -E tar cf "${VELMORIA_ZIP}" --format=zip --files-from=zip-files.txt
    WORKING_DIRECTORY "${VELMORIA_STAGE}"
    DEPENDS "${VELMORIA_STAGE}/stamp"
    VERBATIM)

add_custom_target(windows-packages DEPENDS "${VELMORIA_INSTALLER}" "${VELMORIA_ZIP}")
