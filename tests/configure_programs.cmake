# Configures the tree with BUILD_TESTING and RN_PACKAGING off, then looks in its cache: what the
# tests and the package need was never looked up there, while the build this runs from, which has
# them on, did look each of them up (so the names looked for are the right ones).
file(REMOVE_RECURSE ${RN_WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${RN_SOURCE_DIR} -B ${RN_WORK} -G ${RN_GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${RN_MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${RN_CXX_COMPILER}
    -DBUILD_TESTING=OFF -DRN_PACKAGING=OFF
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the programs alone failed:\n${out}")
endif()

file(READ ${RN_FULL_CACHE} full)
file(READ ${RN_WORK}/CMakeCache.txt programs)
set(looked_up_for_tests GTest_DIR Qt6Test_DIR)
set(looked_up_for_packaging RN_HELP2MAN RN_RSVG_CONVERT)
set(wanted ${looked_up_for_tests})
if(full MATCHES "\nRN_PACKAGING:BOOL=ON\n")
    list(APPEND wanted ${looked_up_for_packaging})
endif()
set(faults)
foreach(entry IN LISTS wanted)
    if(NOT full MATCHES "\n${entry}:")
        list(APPEND faults "${entry} is not in the cache of ${RN_FULL_CACHE}")
    endif()
    if(programs MATCHES "\n${entry}:")
        list(APPEND faults "${entry} was looked up with BUILD_TESTING and RN_PACKAGING off")
    endif()
endforeach()
file(REMOVE_RECURSE ${RN_WORK})
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "  ${text}")
endif()
