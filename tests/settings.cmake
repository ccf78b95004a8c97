# Where comm.set lives for a portable and for an installed program.
add_executable(settings_location_test ${CMAKE_CURRENT_SOURCE_DIR}/settings_location.cpp)
target_link_libraries(settings_location_test PRIVATE rn_app rn_testsupport)
add_test(NAME settings_location COMMAND settings_location_test)
