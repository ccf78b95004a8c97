# The serial component on QSerialPort, over real pseudo-terminal pairs.
add_executable(serial_commport_test ${CMAKE_CURRENT_SOURCE_DIR}/serial_commport.cpp)
target_include_directories(serial_commport_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(serial_commport_test PRIVATE rn_model rn_serial_qt Qt6::Test)
add_test(NAME serial_commport COMMAND serial_commport_test)
set_tests_properties(serial_commport PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)

# Who may open a device: owner, group and mode against the process's groups.
add_executable(serial_access_test ${CMAKE_CURRENT_SOURCE_DIR}/serial_access.cpp)
target_link_libraries(serial_access_test PRIVATE rn_serial GTest::gtest GTest::gtest_main)
add_test(NAME serial_access COMMAND serial_access_test)
