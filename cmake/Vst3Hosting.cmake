# JUCE compiled once more, this time as a VST3 host; shared by the host tests,
# the window test host and the benchmark, which load the built bundle.
add_library(velmoria_vst3_hosting STATIC)
target_link_libraries(velmoria_vst3_hosting
    PRIVATE
        juce::juce_audio_utils
    PUBLIC
        velmoria_juce_system_libraries
        juce::juce_recommended_config_flags)
target_compile_definitions(velmoria_vst3_hosting PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0)
# Programs linking the library see the modules' headers and settings, as the
# library itself was compiled with them.
target_compile_definitions(velmoria_vst3_hosting INTERFACE
    $<TARGET_GENEX_EVAL:velmoria_vst3_hosting,$<TARGET_PROPERTY:velmoria_vst3_hosting,COMPILE_DEFINITIONS>>)
target_include_directories(velmoria_vst3_hosting INTERFACE
    $<TARGET_PROPERTY:velmoria_vst3_hosting,INCLUDE_DIRECTORIES>
    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
add_dependencies(velmoria_vst3_hosting TolvariVelmoria_VST3)

