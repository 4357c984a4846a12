# Windows, cross-built and run under Wine: the module's exports and imports,
# the stress host's seeds (its windowed case needs X11), the plug-in's window,
# the installer.

# ------------------------------------------------------------------ the module's exports and libraries
add_test(NAME vst3_module
    COMMAND ${CMAKE_COMMAND}
            -DMODULE=$<TARGET_FILE:TolvariVelmoria_VST3> -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_module_windows.cmake)

# ------------------------------------------------------------------ the built bundle under stress
add_executable(velmoria-stress-host JuceTestMain.cpp StressHost.cpp)
target_link_libraries(velmoria-stress-host PRIVATE velmoria_vst3_hosting GTest::gtest)
target_compile_definitions(velmoria-stress-host PRIVATE VELMORIA_VST3_BUNDLE="${VELMORIA_VST3_BUNDLE}")
add_test(NAME vst3_stress_seeds COMMAND velmoria-stress-host)

# ------------------------------------------------------------------ the installer
# scripts/test-windows.sh makes the packages before it runs the tests. The
# test installs into and uninstalls from the Wine prefix, so it runs alone.
add_test(NAME windows_installer
    COMMAND ${VELMORIA_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_windows_installer.py
            ${VELMORIA_INSTALLER} $<TARGET_FILE:velmoria-host-tests> ${CMAKE_CROSSCOMPILING_EMULATOR}
            ${VELMORIA_STAGE}/TolvariVelmoria.vst3)
set_tests_properties(windows_installer PROPERTIES RUN_SERIAL TRUE)

# ------------------------------------------------------------------ the plug-in's window, hosted
# Wine draws Windows' windows in the X display, so the Linux window test runs
# with Wine starting the host. The window opens with the right picture and the
# clicks reach the plug-in, but it never repaints: JUCE 7's Windows windows
# repaint on a DXGI vertical-blank thread (IDXGIOutput::WaitForVBlank), which
# Wine in Xvfb never wakes. So after the first picture the clicks are checked
# through the audio only. Wine's desktop process keeps the display of the
# program that started it, so the test runs alone and on a fresh wineserver.
add_executable(velmoria-window-host WindowHost.cpp)
target_link_libraries(velmoria-window-host PRIVATE velmoria_vst3_hosting)
target_compile_definitions(velmoria-window-host PRIVATE VELMORIA_VST3_BUNDLE="${VELMORIA_VST3_BUNDLE}")
find_program(XVFB_RUN xvfb-run REQUIRED)
get_filename_component(wine_folder "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
add_test(NAME window_end_to_end
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x720x24"
            sh -c "\"$0\" -k 2>/dev/null; exec \"$@\"" ${wine_folder}/wineserver
            ${VELMORIA_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_window_end_to_end.py --first-picture-only
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmoria-window-host> ${CMAKE_BINARY_DIR}/window-screenshots)
set_tests_properties(window_end_to_end PROPERTIES RUN_SERIAL TRUE)

# ------------------------------------------------------------------ the window for assistive technology
# The editor's accessibility handlers (UI Automation's elements on Windows)
# exist only for a window on the desktop: the in-process cases run in Wine
# in a display of their own, alone, like the window test.
add_test(NAME editor_accessibility
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x720x24"
            sh -c "\"$0\" -k 2>/dev/null; exec \"$@\"" ${wine_folder}/wineserver
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmoria-tests> --gtest_filter=EditorAccessibility.*)
set_tests_properties(editor_accessibility PROPERTIES RUN_SERIAL TRUE ENVIRONMENT VELMORIA_WINDOW_TESTS=1)
