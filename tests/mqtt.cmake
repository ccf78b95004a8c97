# The MQTT bridge: its plain values, then the publisher against a real mosquitto broker that each
# test starts on a free loopback port (with a password file, and over TLS with a certificate made
# by openssl in the test).
add_executable(mqtt_values_test ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_values.cpp)
target_link_libraries(mqtt_values_test PRIVATE rn_mqtt Qt6::Core GTest::gtest GTest::gtest_main)
add_test(NAME mqtt_values COMMAND mqtt_values_test)

find_program(RN_MOSQUITTO_BROKER mosquitto PATHS /usr/sbin REQUIRED)
find_program(RN_MOSQUITTO_PASSWD mosquitto_passwd REQUIRED)
find_program(RN_OPENSSL openssl REQUIRED)

# A program that only runs a publisher, for the test to kill.
add_executable(mqtt_child ${CMAKE_CURRENT_SOURCE_DIR}/support/mqttchild.cpp)
target_link_libraries(mqtt_child PRIVATE rn_mqtt_qt)

add_executable(mqtt_broker_test ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_broker.cpp)
target_include_directories(mqtt_broker_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(mqtt_broker_test PRIVATE rn_mqtt_qt PkgConfig::MOSQUITTO GTest::gtest)
target_compile_definitions(mqtt_broker_test PRIVATE
    RN_MOSQUITTO_BROKER="${RN_MOSQUITTO_BROKER}"
    RN_MOSQUITTO_PASSWD="${RN_MOSQUITTO_PASSWD}"
    RN_OPENSSL="${RN_OPENSSL}"
    RN_MQTT_CHILD="$<TARGET_FILE:mqtt_child>")
add_dependencies(mqtt_broker_test mqtt_child)
add_test(NAME mqtt_broker COMMAND mqtt_broker_test)
set_tests_properties(mqtt_broker PROPERTIES TIMEOUT 120)
