# Fails unless FFTW's real-data planners and executors appear in `symbols`
# (an nm listing of the module), which happens only when JUCE's FFTW engine
# calls them. Shared by the module checks of each platform.
function(check_fftw_linked symbols module)
    foreach(symbol fftwf_plan_dft_r2c_1d fftwf_plan_dft_c2r_1d fftwf_execute_dft_r2c fftwf_execute_dft_c2r)
        if(NOT symbols MATCHES " ${symbol}\n")
            message(FATAL_ERROR "${symbol} is not linked into ${module}: the convolution would run on JUCE's fallback FFT")
        endif()
    endforeach()
endfunction()
