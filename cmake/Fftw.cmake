# The FFT under the convolution engine (engine/RealFftFftw.cpp), and under
# JUCE's FFT class: with JUCE_DSP_USE_STATIC_FFTW the dsp module calls FFTW's
# single-precision functions directly instead of its own untuned fallback.
#
# FFTW is linked statically into the module: the bundle stays a single
# self-contained folder, and since the module exports only its entry points
# the FFTW copy inside it is private. Other plug-ins in the same host that use
# FFTW therefore never share its planner, which is not thread-safe; within the
# module, every plan is made and destroyed under one lock.
# VELMORIA_FFTW=shared links Debian's libfftw3f.so.3 instead (libfftw3-single3
# at run time), for comparison.
set(VELMORIA_ENGINE_FFT Fftw)
set(VELMORIA_FFTW "static" CACHE STRING "How FFTW is linked into the plug-in: static or shared")
set_property(CACHE VELMORIA_FFTW PROPERTY STRINGS static shared)

find_path(FFTW3_INCLUDE_DIR fftw3.h REQUIRED)
find_library(FFTW3F_STATIC_LIBRARY NAMES libfftw3f.a REQUIRED)
find_library(FFTW3F_SHARED_LIBRARY NAMES fftw3f REQUIRED)
if(VELMORIA_FFTW STREQUAL "shared")
    set(FFTW3F_LIBRARY "${FFTW3F_SHARED_LIBRARY}")
else()
    set(FFTW3F_LIBRARY "${FFTW3F_STATIC_LIBRARY}")
endif()

add_library(velmoria_fftw INTERFACE)
target_compile_definitions(velmoria_fftw INTERFACE JUCE_DSP_USE_STATIC_FFTW=1)
target_include_directories(velmoria_fftw INTERFACE "${FFTW3_INCLUDE_DIR}")
target_link_libraries(velmoria_fftw INTERFACE "${FFTW3F_LIBRARY}" m)

# FFTW's per-transform scratch buffers come from a lock-free cache instead of
# the system allocator, and planning is counted so that the last plan's
# destruction cleans FFTW up (engine/FftwScratch.cpp), through the linker's
# --wrap, which only reaches into the static library.
if(NOT VELMORIA_FFTW STREQUAL "shared")
    add_library(velmoria_fftw_scratch STATIC "${CMAKE_SOURCE_DIR}/engine/FftwScratch.cpp")
    set_target_properties(velmoria_fftw_scratch PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(velmoria_fftw_scratch PUBLIC "${FFTW3F_LIBRARY}")
    target_link_libraries(velmoria_fftw INTERFACE velmoria_fftw_scratch)
    target_link_options(velmoria_fftw INTERFACE
        "LINKER:--wrap=fftwf_malloc_plain,--wrap=fftwf_ifree,--wrap=fftwf_ifree0"
        "LINKER:--wrap=fftwf_plan_dft_1d,--wrap=fftwf_plan_dft_r2c_1d,--wrap=fftwf_plan_dft_c2r_1d"
        "LINKER:--wrap=fftwf_mkapiplan,--wrap=fftwf_destroy_plan"
        "LINKER:--undefined=__wrap_fftwf_malloc_plain")
endif()

# FFTW's thread-safe planner switch, for test and benchmark programs that plan
# FFTW transforms of their own next to the plug-in's.
find_library(FFTW3F_THREADS_LIBRARY NAMES libfftw3f_threads.a fftw3f_threads REQUIRED)
find_package(Threads REQUIRED)
add_library(velmoria_fftw_threads INTERFACE)
target_link_libraries(velmoria_fftw_threads INTERFACE "${FFTW3F_THREADS_LIBRARY}" velmoria_fftw Threads::Threads)
