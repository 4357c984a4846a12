# Debian's JUCE ships without its bundled image and compression codecs, so on
# Linux and Windows the modules are told not to compile them and libpng,
# libjpeg and zlib are linked instead (cmake/platform/). Audio codecs other
# than WAV are not used at all.
add_library(velmoria_juce_system_libraries INTERFACE)

# JUCE_USE_OPUS and JUCE_USE_WEBP exist from JUCE 8 on; Debian's JUCE then
# expects Opus and WebP from the system, which nothing here needs.
target_compile_definitions(velmoria_juce_system_libraries INTERFACE
    JUCE_USE_WEBP=0
    JUCE_USE_OPUS=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0)

# Where JUCE's own codec sources are missing: libpng, libjpeg and zlib from the
# system (Linux) or from a cross-built prefix (Windows). STATIC takes their
# static archives, libpng's and libjpeg's from PREFIX first.
function(velmoria_use_system_codecs)
    cmake_parse_arguments(PARSE_ARGV 0 codecs "STATIC" "PREFIX" "")
    if(codecs_STATIC)
        set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
        set(ZLIB_USE_STATIC_LIBS ON)
    endif()
    # A folder configured before the other way (static or shared) looks again.
    foreach(codec PNG:PNG_PNG_INCLUDE_DIR JPEG:JPEG_INCLUDE_DIR ZLIB:ZLIB_INCLUDE_DIR)
        string(REPLACE ":" ";" codec "${codec}")
        list(GET codec 0 library)
        list(GET codec 1 headers)
        set(found "$CACHE{${library}_LIBRARY_RELEASE}")
        set(found_static OFF)
        if(found MATCHES "\\.a$")
            set(found_static ON)
        endif()
        if(found AND ((codecs_STATIC AND NOT found_static) OR (found_static AND NOT codecs_STATIC)))
            unset(${library}_LIBRARY_RELEASE CACHE)
            unset(${headers} CACHE)
        endif()
    endforeach()
    if(codecs_PREFIX)
        list(PREPEND CMAKE_PREFIX_PATH "${codecs_PREFIX}")
    endif()
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    find_package(ZLIB REQUIRED)
    target_compile_definitions(velmoria_juce_system_libraries INTERFACE
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0)
    target_link_libraries(velmoria_juce_system_libraries INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
    # Debian's JUCE links every JUCE target with the shared libpng and libjpeg
    # that pkg-config names, and juce_core with the shared zlib; the static
    # archives above take their place.
    if(codecs_STATIC AND TARGET pkgconfig_JUCE_IMG_LINUX_DEPS)
        set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES
            INTERFACE_LINK_LIBRARIES "" INTERFACE_INCLUDE_DIRECTORIES "" INTERFACE_COMPILE_OPTIONS "" INTERFACE_LINK_OPTIONS "")
    endif()
    if(codecs_STATIC AND TARGET juce_core)
        get_target_property(core_libraries juce_core INTERFACE_LINK_LIBRARIES)
        list(REMOVE_ITEM core_libraries z)
        set_target_properties(juce_core PROPERTIES INTERFACE_LINK_LIBRARIES "${core_libraries}")
    endif()
endfunction()
