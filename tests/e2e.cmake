# The window's core and the Qt serial component on pseudo-terminals, against the simulated
# sensor (started from where the build put it) or a scripted peer.
foreach(name e2e_measurement e2e_polling)
    add_executable(${name}_test ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    target_include_directories(${name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(${name}_test PRIVATE rn_ui Qt6::Test util)
    target_compile_definitions(${name}_test PRIVATE RN_SIM_PROGRAM="$<TARGET_FILE:rn6402k-sim>")
    add_dependencies(${name}_test rn6402k-sim)
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8"
        TIMEOUT 120)
endforeach()
