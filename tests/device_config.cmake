# Calibration offsets, the address change and the address read.
add_executable(device_config_commands_test ${CMAKE_CURRENT_SOURCE_DIR}/device_config_commands.cpp)
target_link_libraries(device_config_commands_test PRIVATE rn_device_config rn_testsupport)
add_test(NAME device_config_commands COMMAND device_config_commands_test)

# The replies to them, through the window.
add_executable(device_config_window_test ${CMAKE_CURRENT_SOURCE_DIR}/device_config_window.cpp)
target_link_libraries(device_config_window_test PRIVATE rn_app rn_testsupport)
add_test(NAME device_config_window COMMAND device_config_window_test)
