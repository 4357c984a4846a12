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
# system (Linux) or from a cross-built prefix (Windows).
macro(velmoria_use_system_codecs)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    find_package(ZLIB REQUIRED)
    target_compile_definitions(velmoria_juce_system_libraries INTERFACE
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0)
    target_link_libraries(velmoria_juce_system_libraries INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
endmacro()
