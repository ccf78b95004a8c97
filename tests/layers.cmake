# The layers: no folder includes from one above it, in this tree; and the check itself, on small
# trees that break the rule in each way it can be broken.
add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DRN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/checklayers.cmake)
add_test(NAME layers_cases COMMAND ${CMAKE_COMMAND}
    -DRN_CHECK=${PROJECT_SOURCE_DIR}/cmake/checklayers.cmake
    -DRN_LAYERS_FILE=${PROJECT_SOURCE_DIR}/cmake/layers.cmake
    -DRN_WORK=${CMAKE_CURRENT_BINARY_DIR}/layers_cases
    -P ${CMAKE_CURRENT_SOURCE_DIR}/layers_cases.cmake)

# One .clang-format, and the code kept to it.
find_program(RN_CLANG_FORMAT clang-format REQUIRED)
add_test(NAME format COMMAND sh -c
    "cd \"$1\" && find . -path './build*' -prune -o \\( -name '*.cpp' -o -name '*.h' \\) -print | sort | xargs \"$2\" --dry-run --Werror"
    sh ${PROJECT_SOURCE_DIR} ${RN_CLANG_FORMAT})
