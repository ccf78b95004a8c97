# rn_library(<target> [<source>...]): the library of the folder this is called from, static, or
# header-only when it has no sources. It exports its own folder's headers and nothing else: a
# target that links it includes them as "<folder>/x.h", and the folder of a library it does not
# link is not on its include path at all.
function(rn_library target)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARGN)
        add_library(${target} STATIC ${ARGN})
        set(scope PUBLIC)
    else()
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    endif()

    # A real folder with one link a header, not one link for the folder: a folder inside it
    # (serial/qt in serial) is another library's, out of sight of what links only this one.
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS LIST_DIRECTORIES false
        RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(header ${headers})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header}
            SYMBOLIC)
    endforeach()
    target_include_directories(${target} ${scope} ${root})
    target_compile_features(${target} ${scope} cxx_std_20)
endfunction()
