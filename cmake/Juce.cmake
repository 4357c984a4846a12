# ccache, and the JUCE to build against: Debian's juce-modules-source by
# default, or a JUCE source tree given as VELMORIA_JUCE_DIR. Shared by the
# plug-in's build and the fuzz targets' (fuzz/CMakeLists.txt).
#
# Each JUCE the project builds with has a series of patches of its own,
# cmake/juce-patches/<version>/ (7.0.5, 8.0.6 and 9.0.4: Debian 12, 13 and
# unstable): VST3 wrapper fixes, a Linux plug-in message thread that waits for
# events instead of polling every millisecond, the seam through which JUCE's
# convolution makes the project's own engines (engine/), and Linux view calls
# that lock the message manager when the host gives no run loop. The build
# compiles a patched copy of the installed
# modules, made in the build folder; the installed JUCE is never modified.
# Adding or changing a patch reconfigures. A JUCE without a series is built
# as it is, and the configure says so.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# OFF builds the installed JUCE as it is, to see what the patches fix.
option(VELMORIA_PATCH_JUCE "Apply the series in cmake/juce-patches/ for the JUCE found" ON)
set(VELMORIA_JUCE_SERIES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
file(GLOB VELMORIA_JUCE_SERIES LIST_DIRECTORIES true RELATIVE "${VELMORIA_JUCE_SERIES_DIR}" "${VELMORIA_JUCE_SERIES_DIR}/*")
list(SORT VELMORIA_JUCE_SERIES COMPARE NATURAL)

# Copies the installed JUCE's CMake package and modules into the build folder,
# applies the patches, and loads that package instead. The copy is redone
# only when JUCE or the patches change, and is moved into place only once
# every patch has applied, so an interrupted configure never leaves a
# half-patched JUCE behind.
function(velmoria_load_patched_juce config_file version)
    file(GLOB patches CONFIGURE_DEPENDS "${VELMORIA_JUCE_SERIES_DIR}/${version}/*.patch")
    list(SORT patches)
    get_filename_component(config_dir "${config_file}" DIRECTORY)
    file(READ "${config_file}" config)
    if(NOT config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
        message(FATAL_ERROR "cannot find JUCE's modules folder in ${config_file}")
    endif()
    set(modules_dir "${CMAKE_MATCH_1}")

    set(copy "${CMAKE_BINARY_DIR}/juce-${version}-patched")
    set(fingerprint "${version} ${config_file} ${modules_dir}")
    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" hash)
        string(APPEND fingerprint " ${hash}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    set(stamp "")
    if(EXISTS "${copy}/applied")
        file(READ "${copy}/applied" stamp)
    endif()
    if(NOT stamp STREQUAL fingerprint)
        find_program(VELMORIA_PATCH patch REQUIRED)
        set(work "${copy}.partial")
        file(REMOVE_RECURSE "${work}" "${copy}")
        file(MAKE_DIRECTORY "${work}")
        file(COPY "${config_dir}/" DESTINATION "${work}/cmake")
        file(COPY "${modules_dir}/" DESTINATION "${work}/modules")
        foreach(patch IN LISTS patches)
            execute_process(COMMAND "${VELMORIA_PATCH}" -p1 --batch --forward --quiet -d "${work}" -i "${patch}"
                            RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(failed)
                message(FATAL_ERROR "${patch} does not apply to JUCE ${version} in ${modules_dir}:\n${output}")
            endif()
            get_filename_component(name "${patch}" NAME)
            message(STATUS "JUCE ${version}: applied ${name}")
        endforeach()
        string(REPLACE "${modules_dir}" "${copy}/modules" config "${config}")
        file(WRITE "${work}/cmake/JUCEConfig.cmake" "${config}")
        file(WRITE "${work}/applied" "${fingerprint}")
        file(RENAME "${work}" "${copy}")
    endif()

    find_package(JUCE ${version} EXACT CONFIG REQUIRED PATHS "${copy}/cmake" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(VELMORIA_JUCE_PATCHED ON PARENT_SCOPE)
    set(JUCE_MODULES_DIR "${JUCE_MODULES_DIR}" PARENT_SCOPE)
    # The next configure looks for the installed JUCE again, not for the copy.
    set(JUCE_DIR "${config_dir}" CACHE PATH "The directory containing a CMake configuration file for JUCE." FORCE)
endfunction()

# Says which JUCE the build uses and which series it applied.
function(velmoria_report_juce version where)
    string(REPLACE ";" ", " known "${VELMORIA_JUCE_SERIES}")
    if(VELMORIA_JUCE_PATCHED)
        file(GLOB patches "${VELMORIA_JUCE_SERIES_DIR}/${version}/*.patch")
        list(LENGTH patches count)
        message(STATUS "JUCE ${version} from ${where}, with the ${count} patches of cmake/juce-patches/${version}/")
    elseif(version IN_LIST VELMORIA_JUCE_SERIES)
        if(VELMORIA_JUCE_DIR)
            set(why "a tree given as VELMORIA_JUCE_DIR is built as it is")
        else()
            set(why "VELMORIA_PATCH_JUCE=OFF")
        endif()
        message(STATUS "JUCE ${version} from ${where}, as it is (${why}): without cmake/juce-patches/${version}/")
    else()
        message(STATUS "JUCE ${version} from ${where}, as it is: cmake/juce-patches/ has series for JUCE ${known} only. "
                       "Without one, the Linux message thread wakes every millisecond, the convolution engine works on "
                       "whole spectra in partitions as short as the block, one copy per instance, its FFTW plans skip "
                       "FFTW's SIMD code (2 to 9 times the CPU), and the Linux window has no guard for a host that "
                       "gives no run loop")
    endif()
endfunction()

# ON once the build uses a patched copy: what the tests may expect of JUCE.
set(VELMORIA_JUCE_PATCHED OFF)
set(VELMORIA_JUCE_DIR "" CACHE PATH "JUCE source tree to build against instead of the installed JUCE")
if(VELMORIA_JUCE_DIR)
    file(STRINGS "${VELMORIA_JUCE_DIR}/CMakeLists.txt" project_line REGEX "^project\\(JUCE VERSION [0-9.]+")
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" juce_tree_version "${project_line}")
    add_subdirectory("${VELMORIA_JUCE_DIR}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
    velmoria_report_juce("${juce_tree_version}" "${VELMORIA_JUCE_DIR}")
else()
    # JUCE's sources and juceaide belong to the build machine, also when
    # cross-compiling. Asking for a version that cannot exist lists what is
    # installed without loading it.
    find_package(JUCE 0 EXACT CONFIG QUIET NO_CMAKE_FIND_ROOT_PATH)
    if(NOT JUCE_CONSIDERED_CONFIGS)
        find_package(JUCE CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH) # reports what is missing
    endif()
    list(GET JUCE_CONSIDERED_CONFIGS 0 juce_config)
    list(GET JUCE_CONSIDERED_VERSIONS 0 juce_version)
    if(VELMORIA_PATCH_JUCE AND juce_version IN_LIST VELMORIA_JUCE_SERIES)
        velmoria_load_patched_juce("${juce_config}" "${juce_version}")
    else()
        find_package(JUCE ${juce_version} EXACT CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    endif()
    velmoria_report_juce("${juce_version}" "${juce_config}")
endif()
