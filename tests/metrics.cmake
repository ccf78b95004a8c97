# The metrics registry's text, and the HTTP responder serving it while a timer keeps ticking.
add_executable(metrics_registry_test ${CMAKE_CURRENT_SOURCE_DIR}/metrics_registry.cpp)
target_link_libraries(metrics_registry_test PRIVATE rn_metrics GTest::gtest GTest::gtest_main)
target_include_directories(metrics_registry_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
set_target_properties(metrics_registry_test PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
add_test(NAME metrics_registry COMMAND metrics_registry_test)

add_executable(metrics_http_test ${CMAKE_CURRENT_SOURCE_DIR}/metrics_http.cpp)
target_link_libraries(metrics_http_test PRIVATE rn_metrics rn_metrics_qt Qt6::Test)
add_test(NAME metrics_http COMMAND metrics_http_test)
set_tests_properties(metrics_http PROPERTIES TIMEOUT 120)
