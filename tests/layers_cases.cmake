# Each case: whether the check passes, the file that includes, its include, and the file the
# include names ("-" when it is none of the tree's). Every case is a tree of its own holding just
# those two files and a CMakeLists.txt in the first one's top folder; the other folders of the
# list are absent.
set(cases
    [[pass protocol/a.cpp "protocol/b.h" protocol/b.h]]
    [[pass protocol/a.cpp "b.h" protocol/b.h]]
    [[pass app/a.cpp "protocol/b.h" protocol/b.h]]
    [[pass protocol/a.cpp <vector> -]]
    [[pass serial/qt/a.cpp "serial/b.h" serial/b.h]]
    [[pass mqtt/qt/a.cpp "mqtt/b.h" mqtt/b.h]]
    [[pass tests/support/a.h "app/b.h" app/b.h]]
    [[fail protocol/a.cpp "app/b.h" app/b.h]]
    [[fail protocol/a.h "app/b.h" app/b.h]]
    [[fail protocol/a.cpp <app/b.h> app/b.h]]
    [[fail protocol/a.cpp "../app/b.h" app/b.h]]
    [[fail model/a.cpp "exchange/b.h" exchange/b.h]]
    [[fail serial/a.cpp "serial/qt/b.h" serial/qt/b.h]]
    [[fail serial/a.cpp "qt/b.h" serial/qt/b.h]]
    [[fail cli/a.cpp "ui/b.h" ui/b.h]]
    [[fail mqtt/a.cpp "metrics/b.h" metrics/b.h]]
    [[fail gadget/a.cpp "protocol/b.h" protocol/b.h]]
)

set(failures 0)
foreach(case IN LISTS cases)
    if(NOT case MATCHES "^(pass|fail) ([^ ]+) ([^ ]+) ([^ ]+)$")
        message(FATAL_ERROR "bad case: ${case}")
    endif()
    set(expect ${CMAKE_MATCH_1})
    set(file ${CMAKE_MATCH_2})
    set(include ${CMAKE_MATCH_3})
    set(included ${CMAKE_MATCH_4})

    file(REMOVE_RECURSE ${RN_WORK})
    file(WRITE ${RN_WORK}/${file} "#include ${include}\n")
    string(REGEX REPLACE "/.*" "" top ${file})
    file(WRITE ${RN_WORK}/${top}/CMakeLists.txt "")
    if(NOT included STREQUAL "-")
        file(WRITE ${RN_WORK}/${included} "#pragma once\n")
    endif()

    execute_process(COMMAND ${CMAKE_COMMAND} -DRN_SOURCE_DIR=${RN_WORK}
        -DRN_LAYERS_FILE=${RN_LAYERS_FILE} -P ${RN_CHECK}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc EQUAL 0)
        set(got pass)
    else()
        set(got fail)
    endif()
    # A failure names the file or the folder at fault, not just any error of the script.
    string(FIND "${out}" "  ${file} includes ${include}:" at_file)
    string(FIND "${out}" "  ${top}/ builds C++" at_folder)
    if(got STREQUAL "fail" AND at_file EQUAL -1 AND at_folder EQUAL -1)
        set(got "an error that names neither ${file} nor ${top}/")
    endif()
    if(got STREQUAL expect)
        message(STATUS "ok    ${case}")
    else()
        message(STATUS "FAIL  ${case}: got ${got}\n${out}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
file(REMOVE_RECURSE ${RN_WORK})
if(failures)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
