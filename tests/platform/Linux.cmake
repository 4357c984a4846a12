# Linux: the stress host with plug-in windows (also built with ThreadSanitizer,
# see tests/CMakeLists.txt), the window tests in an X display, the module's
# ELF symbols and libraries, the real-time host, the Debian package.
find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
    message(FATAL_ERROR "xvfb-run not found: the window tests need Debian's xvfb package (scripts/install-dependencies.sh "
                        "installs it), or configure with -DBUILD_TESTING=OFF to build the plug-in without its tests")
endif()
# Runs the program that follows in an X display with a window manager, which
# JUCE's X11 code wants for plug-in windows. A cross build's programs run
# through its emulator (QEMU): X11 is only a socket to it.
set(VELMORIA_X_SESSION ${XVFB_RUN} -a -s "-screen 0 1280x720x24"
    sh -c "openbox --sm-disable >/dev/null 2>&1 & sleep 1 && exec \"$0\" \"$@\"" ${CMAKE_CROSSCOMPILING_EMULATOR})

# ------------------------------------------------------------------ the careless host's window
# The host tears the instance down with the plug-in's window still open: in an
# X display, in the sanitizer builds too.
target_compile_definitions(velmoria-careless-host PRIVATE VELMORIA_STRESS_X11=1)
target_link_libraries(velmoria-careless-host PRIVATE X11)
add_test(NAME careless_host_window
    COMMAND ${VELMORIA_X_SESSION} $<TARGET_FILE:velmoria-careless-host> --gtest_filter=CarelessTeardown.*)
set_tests_properties(careless_host_window PROPERTIES ENVIRONMENT VELMORIA_WINDOW_TESTS=1 TIMEOUT 60)

# The AddressSanitizer build stops here.
if(VELMORIA_SANITIZE MATCHES "address")
    return()
endif()

# ------------------------------------------------------------------ the built bundle under stress
# Random but repeatable host sessions through the raw VST3 interfaces, with
# sixteen instances on two audio threads and plug-in windows opening in an X
# display meanwhile.
add_executable(velmoria-stress-host JuceTestMain.cpp StressHost.cpp)
target_link_libraries(velmoria-stress-host PRIVATE velmoria_vst3_hosting GTest::gtest X11)
target_compile_definitions(velmoria-stress-host PRIVATE VELMORIA_VST3_BUNDLE="${VELMORIA_VST3_BUNDLE}" VELMORIA_STRESS_X11=1)
# The seeds' single-instance sessions and the threaded case are two entries,
# so that ctest -j runs them side by side.
add_test(NAME vst3_stress_threads COMMAND ${VELMORIA_X_SESSION} $<TARGET_FILE:velmoria-stress-host>
                                          --gtest_filter=ConcurrentInstances.*)

# The ThreadSanitizer build stops here, after the threaded case (the seeds'
# sessions run on one thread) for one round of three: the rest runs the plain
# build's products.
if(VELMORIA_SANITIZE)
    set_tests_properties(vst3_stress_threads PROPERTIES ENVIRONMENT "VELMORIA_STRESS_ROUNDS=1")
    return()
endif()
add_test(NAME vst3_stress_seeds COMMAND velmoria-stress-host --gtest_filter=Seeds/*)
# The longest entries start first. Under QEMU every call costs some thirty
# times more: the seeds in full, and one round of the threaded case.
set_tests_properties(vst3_stress_seeds vst3_stress_threads PROPERTIES COST 100)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(vst3_stress_threads PROPERTIES ENVIRONMENT "VELMORIA_STRESS_ROUNDS=1")
endif()

# ------------------------------------------------------------------ the plug-in's window, hosted
add_executable(velmoria-window-host WindowHost.cpp)
target_link_libraries(velmoria-window-host PRIVATE velmoria_vst3_hosting)
target_compile_definitions(velmoria-window-host PRIVATE VELMORIA_VST3_BUNDLE="${VELMORIA_VST3_BUNDLE}")

add_test(NAME window_end_to_end
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x720x24"
            ${VELMORIA_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_window_end_to_end.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmoria-window-host> ${CMAKE_BINARY_DIR}/window-screenshots)

# ------------------------------------------------------------------ the module's pipes
# The module test interposes pipe() and pipe2() for the module it loads.
set_target_properties(velmoria-module-tests PROPERTIES ENABLE_EXPORTS ON)
# Its window case: a host without a run loop, in an X display without a window
# manager (xvfb-run alone), where the plug-in's message thread serves the X
# connection while the host's thread opens, resizes and closes the view.
target_compile_definitions(velmoria-module-tests PRIVATE VELMORIA_STRESS_X11=1
    VELMORIA_MESSAGE_THREAD_WAITS=$<BOOL:${VELMORIA_JUCE_PATCHED}>)
target_link_libraries(velmoria-module-tests PRIVATE X11)
add_test(NAME vst3_view_without_run_loop
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x720x24" ${CMAKE_CROSSCOMPILING_EMULATOR}
            $<TARGET_FILE:velmoria-module-tests> --gtest_filter=Vst3ViewWithoutRunLoop.*)
set_tests_properties(vst3_view_without_run_loop PROPERTIES ENVIRONMENT VELMORIA_WINDOW_TESTS=1)

# ------------------------------------------------------------------ the module's symbols and libraries
add_test(NAME vst3_module
    COMMAND ${CMAKE_COMMAND}
            -DMODULE=$<TARGET_FILE:TolvariVelmoria_VST3> -DFFTW=${VELMORIA_FFTW}
            -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_module.cmake)

# ------------------------------------------------------------------ process() in a real-time context
# Every process() call of the built bundle inside RealtimeSanitizer's
# real-time context, with the plug-in's window opening and its switches
# clicked in an X display.
add_executable(velmoria-realtime-host JuceTestMain.cpp RealtimeHost.cpp)
target_link_libraries(velmoria-realtime-host PRIVATE velmoria_vst3_hosting GTest::gtest X11)
target_compile_definitions(velmoria-realtime-host PRIVATE VELMORIA_VST3_BUNDLE="${VELMORIA_VST3_BUNDLE}" VELMORIA_STRESS_X11=1)
velmoria_realtime_sanitizer(velmoria-realtime-host)
add_test(NAME vst3_realtime COMMAND ${VELMORIA_X_SESSION} $<TARGET_FILE:velmoria-realtime-host>)

# ------------------------------------------------------------------ the Debian package
# Runs the package target itself (everything is built by then), inspects the
# package and runs lintian on it.
add_test(NAME debian_package
    COMMAND ${VELMORIA_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_debian_package.py
            ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${VELMORIA_DEB_ARCH} ${VELMORIA_VST3_BUNDLE}
            ${CMAKE_READELF} ${CMAKE_NM})
set_tests_properties(debian_package PROPERTIES RUN_SERIAL TRUE)

# ------------------------------------------------------------------ the tarball for other distributions
# Makes the tarball, unpacks it into a scratch ~/.vst3, checks what its module
# needs of the system and runs the host tests on it there.
add_test(NAME linux_tarball_made COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target linux-tarball)
add_test(NAME linux_tarball
    COMMAND ${VELMORIA_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_linux_tarball.py
            ${VELMORIA_TARBALL} ${VELMORIA_VST3_BUNDLE} ${CMAKE_READELF}
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmoria-host-tests>)
set_tests_properties(linux_tarball_made PROPERTIES FIXTURES_SETUP linux_tarball RUN_SERIAL TRUE)
set_tests_properties(linux_tarball PROPERTIES FIXTURES_REQUIRED linux_tarball
    ENVIRONMENT VELMORIA_SHARED_CODECS=$<IF:$<BOOL:${VELMORIA_STATIC_CODECS}>,0,1>)

# ------------------------------------------------------------------ the release command
# scripts/release.sh refuses uncommitted changes and a version the changelog
# does not describe, and a failed stage leaves dist/ alone. Nothing is built;
# once per build machine, so not in a cross build.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME release_refusals
        COMMAND ${VELMORIA_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_release_refusals.py ${CMAKE_SOURCE_DIR})
    set_tests_properties(release_refusals PROPERTIES SKIP_RETURN_CODE 77)
endif()

# ------------------------------------------------------------------ an idle session
# The module's threads' wake-ups while instances wait, counted from /proc.
# Only the patched JUCE's message thread waits for events instead of polling
# (cmake/juce-patches/); on another JUCE the test says so and skips.
target_sources(velmoria-host-tests PRIVATE IdleTests.cpp)
target_compile_definitions(velmoria-host-tests PRIVATE VELMORIA_MESSAGE_THREAD_WAITS=$<BOOL:${VELMORIA_JUCE_PATCHED}>)

# ------------------------------------------------------------------ the window for assistive technology
# JUCE has no accessibility backend on Linux, but its handlers exist for a
# window on the desktop: the in-process cases run in an X display.
add_test(NAME editor_accessibility COMMAND ${VELMORIA_X_SESSION} $<TARGET_FILE:velmoria-tests> --gtest_filter=EditorAccessibility.*)
set_tests_properties(editor_accessibility PROPERTIES ENVIRONMENT VELMORIA_WINDOW_TESTS=1)
