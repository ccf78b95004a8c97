# The Qt window, offscreen.
foreach(name ui_mainview ui_messageboxes ui_paint ui_trendview)
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(${name} PRIVATE rn_ui Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8")
endforeach()

# Saves the window after start-up (and after one measurement) as PNG; run it under xvfb-run to
# look at the layout: ui_screenshot window.png [measured.png]
add_executable(ui_screenshot ${CMAKE_CURRENT_SOURCE_DIR}/ui_screenshot.cpp)
target_include_directories(ui_screenshot PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(ui_screenshot PRIVATE rn_ui Qt6::Test)

# The window program ended by SIGTERM, SIGHUP and SIGINT on the simulator's pseudo-terminal, and
# its --help and --version without a display.
add_executable(ui_signals ${CMAKE_CURRENT_SOURCE_DIR}/ui_signals.cpp)
target_include_directories(ui_signals PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(ui_signals PRIVATE Qt6::Core Qt6::Test)
target_compile_definitions(ui_signals PRIVATE
    RN_TOOL_PROGRAM="$<TARGET_FILE:rn6402k-tool>"
    RN_SIM_PROGRAM="$<TARGET_FILE:rn6402k-sim>")
add_dependencies(ui_signals rn6402k-tool rn6402k-sim)
add_test(NAME ui_signals COMMAND ui_signals)
set_tests_properties(ui_signals PROPERTIES TIMEOUT 120)

# Exit status 0 and the answer on standard output, with no display to open.
set(rn_no_display env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
add_test(NAME ui_help_without_display
    COMMAND sh -c "out=$(\"$@\" --help) && printf '%s\\n' \"$out\" | grep -q '^Usage: rn6402k-tool'"
        sh ${rn_no_display} $<TARGET_FILE:rn6402k-tool>)
add_test(NAME ui_version_without_display
    COMMAND sh -c "test \"$(\"$@\" --version)\" = 'rn6402k-tool ${PROJECT_VERSION}'"
        sh ${rn_no_display} $<TARGET_FILE:rn6402k-tool>)
# Anything else without a display is a message and status 1, not Qt's abort.
add_test(NAME ui_window_without_display
    COMMAND sh -c "err=$(\"$@\" 2>&1 >/dev/null); test $? -eq 1 && printf '%s\\n' \"$err\" | grep -q '^rn6402k-tool: no display'"
        sh ${rn_no_display} $<TARGET_FILE:rn6402k-tool>)

# Qt Linguist reads every text of the window from its one file, and no other source holds one.
find_program(RN_LUPDATE lupdate HINTS /usr/lib/qt6/bin ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}
    REQUIRED)
find_program(RN_PYTHON3 python3 REQUIRED)
add_test(NAME ui_texts_for_translation
    COMMAND ${RN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/support/windowtexts_check.py ${RN_LUPDATE}
        ${PROJECT_SOURCE_DIR}/model/windowtexts.h ${PROJECT_SOURCE_DIR}
        protocol model settings exchange measurement device_config app serial serial/qt ui history
        reading output metrics metrics/qt)

# The main window with its trend window: the footer's button, following, logging while polling
# the simulator, and a failing write told in the footer.
add_executable(ui_trendwire ${CMAKE_CURRENT_SOURCE_DIR}/ui_trendwire.cpp)
target_include_directories(ui_trendwire PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(ui_trendwire PRIVATE rn_ui Qt6::Test)
target_compile_definitions(ui_trendwire PRIVATE RN_SIM_PROGRAM="$<TARGET_FILE:rn6402k-sim>")
add_dependencies(ui_trendwire rn6402k-sim)
add_test(NAME ui_trendwire COMMAND ui_trendwire)
set_tests_properties(ui_trendwire PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8"
    TIMEOUT 120)

# A translation made with lrelease reaches the window's texts; without one they stay.
find_program(RN_LRELEASE lrelease HINTS /usr/lib/qt6/bin ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}
    REQUIRED)
add_executable(ui_translation ${CMAKE_CURRENT_SOURCE_DIR}/ui_translation.cpp)
target_include_directories(ui_translation PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(ui_translation PRIVATE rn_ui Qt6::Test)
target_compile_definitions(ui_translation PRIVATE RN_LRELEASE="${RN_LRELEASE}")
add_test(NAME ui_translation COMMAND ui_translation)
set_tests_properties(ui_translation PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8")
