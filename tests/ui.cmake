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
