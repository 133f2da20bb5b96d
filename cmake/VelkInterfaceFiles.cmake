# Interface files (.ui) compiled into the code at build time, so that a layout that no longer matches its classes
# fails the build instead of showing a blank screen:
#   velk_compile_interface_files(<target> FILES <ui files...>)
# Each file is copied with its plain labels turned into the kit's measured labels, and checked for object names used
# twice (PrepareInterfaceFile.cmake); the copy goes through uic into ui_<name>.h, which the target's sources include:
# a view keeps the form it declares (CompiledInterfaceFile.h) and reaches its controls through it.
set(VELK_INTERFACE_FILE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})

function(velk_compile_interface_files target)
    cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
    set(output_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_interface_files)
    set(headers)
    foreach(interface_file IN LISTS ARG_FILES)
        get_filename_component(name ${interface_file} NAME_WE)
        set(copy ${output_dir}/${name}.ui)
        set(header ${output_dir}/ui_${name}.h)
        add_custom_command(OUTPUT ${copy}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${interface_file} -DOUTPUT=${copy}
                    -P ${VELK_INTERFACE_FILE_SCRIPTS}/PrepareInterfaceFile.cmake
            DEPENDS ${interface_file} ${VELK_INTERFACE_FILE_SCRIPTS}/PrepareInterfaceFile.cmake
            COMMENT "Preparing ${name}.ui" VERBATIM)
        # No connectSlotsByName: connections are the file's own, checked by the compiler.
        add_custom_command(OUTPUT ${header}
            COMMAND Qt6::uic --no-autoconnection --output ${header} ${copy}
            DEPENDS ${copy} Qt6::uic
            COMMENT "Compiling ${name}.ui" VERBATIM)
        list(APPEND headers ${header})
    endforeach()
    set_source_files_properties(${headers} PROPERTIES SKIP_AUTOGEN ON)
    target_sources(${target} PRIVATE ${headers})
    target_include_directories(${target} PRIVATE ${output_dir})
endfunction()
