# macOS: JUCE's FFT runs on Apple's vDSP there, so there is no FFTW, no
# allocator wrap and no export list; JUCE's own PNG, JPEG and zlib code is
# compiled in when its modules come from an upstream source tree.
# Not built or run from the Linux development machine: see .github/workflows/macos.yml.
add_library(velmoria_fftw INTERFACE)
set(VELMORIA_ENGINE_FFT Framework)
set(VELMORIA_RENDERER ON)

set(VELMORIA_VST3_INSTALL_DIR "$ENV{HOME}/Library/Audio/Plug-Ins/VST3" CACHE PATH "Where install-vst3 puts the bundle")

function(velmoria_module_link_options target)
    target_link_options(${target}_VST3 PRIVATE "LINKER:-dead_strip")
endfunction()

# The allocation test counts through glibc only.
function(velmoria_count_allocations target)
endfunction()

# RealtimeSanitizer is not wired up for macOS yet.
function(velmoria_realtime_sanitizer target)
endfunction()

macro(velmoria_add_packages)
endmacro()
