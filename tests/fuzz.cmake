# The receive-path fuzzer: tests/fuzz/receive_fuzz.cpp, run by scripts/fuzz.
if(RN_FUZZ)
    # A clang build configured with -DRN_FUZZ=ON. Build the harness target alone there: the core
    # libraries then carry the fuzzer's instrumentation, which nothing else links with.
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "RN_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()

    set(rn_fuzz_sanitizers
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

    # Coverage feedback from the core, not just from the harness.
    foreach(lib rn_protocol rn_exchange rn_settings rn_serial rn_measurement rn_device_config rn_app)
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${rn_fuzz_sanitizers})
    endforeach()

    add_executable(rn_fuzz_receive fuzz/receive_fuzz.cpp)
    target_include_directories(rn_fuzz_receive PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(rn_fuzz_receive PRIVATE rn_app)
    target_compile_options(rn_fuzz_receive PRIVATE -fsanitize=fuzzer ${rn_fuzz_sanitizers})
    target_link_options(rn_fuzz_receive PRIVATE -fsanitize=fuzzer,address,undefined)
else()
    # Without libFuzzer: the seed corpus, and every crash input saved into it, replayed through
    # the same harness and its checks as an ordinary test.
    add_executable(rn_fuzz_replay fuzz/receive_fuzz.cpp fuzz/replay.cpp)
    target_include_directories(rn_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(rn_fuzz_replay PRIVATE rn_app)
    add_test(NAME fuzz_corpus_replay COMMAND rn_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
endif()
