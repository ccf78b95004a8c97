# Start-up, the two port actions, the footer label and comm.set.
add_executable(app_commset_test ${CMAKE_CURRENT_SOURCE_DIR}/app_commset.cpp)
target_link_libraries(app_commset_test PRIVATE rn_app rn_testsupport)
add_test(NAME app_commset COMMAND app_commset_test)

add_executable(app_startup_test ${CMAKE_CURRENT_SOURCE_DIR}/app_startup.cpp)
target_link_libraries(app_startup_test PRIVATE rn_app rn_testsupport)
add_test(NAME app_startup COMMAND app_startup_test)

# The footer: line settings, a rate not yet saved, the outcome of every exchange.
add_executable(app_footer_test ${CMAKE_CURRENT_SOURCE_DIR}/app_footer.cpp)
target_link_libraries(app_footer_test PRIVATE rn_app rn_testsupport)
add_test(NAME app_footer COMMAND app_footer_test)

# The history the window keeps: readings as shown, gaps, markers.
add_executable(app_history_test ${CMAKE_CURRENT_SOURCE_DIR}/app_history.cpp)
target_link_libraries(app_history_test PRIVATE rn_app rn_testsupport)
add_test(NAME app_history COMMAND app_history_test)
