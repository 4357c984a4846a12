# Installation and the Debian package.
#
#   cmake --install build                  the bundle into <prefix>/lib/vst3, the renderer into <prefix>/bin
#   cmake --build build --target package   tolvari-velmoria_<version>_<arch>.deb (amd64, arm64)
#   cmake --build build --target linux-tarball   TolvariVelmoria-<version>-linux-<machine>.tar.gz, the bundle alone
#
# Linux hosts scan /usr/lib/vst3 (and ~/.vst3, which install-vst3 fills).
# The bundle's folders come from the build; the module itself is installed
# as the target's file, so that CMake strips it for the package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME plugin)
set(VELMORIA_VST3_DESTINATION "lib/vst3/TolvariVelmoria.vst3")
# JUCE names the module's folder after the architecture, e.g. x86_64-linux.
get_target_property(VELMORIA_VST3_MODULE_DIR TolvariVelmoria_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(VELMORIA_VST3_ARCH_DIR "${VELMORIA_VST3_MODULE_DIR}" NAME)
install(DIRECTORY "${VELMORIA_VST3_BUNDLE}/"
    DESTINATION "${VELMORIA_VST3_DESTINATION}"
    USE_SOURCE_PERMISSIONS
    PATTERN "*.so" EXCLUDE)
install(TARGETS TolvariVelmoria_VST3
    LIBRARY DESTINATION "${VELMORIA_VST3_DESTINATION}/Contents/${VELMORIA_VST3_ARCH_DIR}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(VELMORIA_DOC_DIR "share/doc/tolvari-velmoria")
install(FILES packaging/copyright DESTINATION "${VELMORIA_DOC_DIR}")
# Debian wants a changelog in every package's doc folder. The version has no
# Debian revision, so this is a native package and the file is changelog.gz.
configure_file(packaging/changelog.in "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
add_custom_command(
    OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
    COMMAND gzip -9nkf "${CMAKE_BINARY_DIR}/packaging/changelog"
    DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog"
    VERBATIM)
add_custom_target(velmoria-package-changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${VELMORIA_DOC_DIR}")
# The codecs linked into the module, which lintian would otherwise report.
install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME tolvari-velmoria)

# The bundle alone for every other distribution, ready to copy into ~/.vst3:
# TolvariVelmoria-<version>-linux-<machine>.tar.gz (x86_64, aarch64).
set(VELMORIA_TARBALL "${CMAKE_BINARY_DIR}/TolvariVelmoria-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz")
add_custom_target(linux-tarball
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSTAGE=${CMAKE_BINARY_DIR}/packaging/tarball
            -DTARBALL=${VELMORIA_TARBALL} -P ${CMAKE_SOURCE_DIR}/cmake/LinuxTarball.cmake
    DEPENDS TolvariVelmoria_VST3
    VERBATIM)

# The package needs Debian's tools; other distributions' packagers install.
find_program(VELMORIA_DPKG_ARCHITECTURE dpkg-architecture)
if(NOT VELMORIA_DPKG_ARCHITECTURE)
    message(STATUS "dpkg-architecture not found (Debian's dpkg-dev): no package target")
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvari-velmoria)
set(CPACK_PACKAGE_VENDOR "tolvari-beta")
set(CPACK_PACKAGE_CONTACT "tolvari-beta <packages@tolvari-beta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VST3 effect plug-in that colours a track by convolution")
set(CPACK_PACKAGE_DESCRIPTION
    "TolvariVelmoria is a VST3 audio effect for Linux hosts (digital audio
workstations). It colours a mono or stereo track by convolving it with a short
built-in impulse response, and can follow that with a brick-wall limiter at
-0.1 dBFS. Its window is a single panel with two switches, POWER and LIMITER.
The plug-in adds no latency.

The bundle is installed into /usr/lib/vst3, where VST3 hosts find it.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tolvari-beta.example")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the plug-in's files: the renderer stays out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The target's Debian architecture (amd64, arm64), not the build machine's.
execute_process(COMMAND "${VELMORIA_DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -q DEB_HOST_ARCH
                OUTPUT_VARIABLE VELMORIA_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${VELMORIA_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Folders as Debian expects them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
