# Interface files (.ui) compiled into the code at build time, so that a layout that no longer matches its classes
# fails the build instead of showing a blank screen:
#   velk_compile_interface_files(<target> FUNCTION <name> FILES <ui files...>)
# Each file is copied with its plain labels turned into the kit's measured labels, and checked for object names used
# twice (PrepareInterfaceFile.cmake); the copy goes through uic; and a table the build writes (InterfaceFileTable.cmake)
# names every file by its base name with the maker of its widgets: `quarnel::detail::<name>()` answers it, to be handed
# to the interface-file loader.
set(VELK_INTERFACE_FILE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})

function(velk_compile_interface_files target)
    cmake_parse_arguments(ARG "" "FUNCTION" "FILES" ${ARGN})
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
    set(table ${output_dir}/${ARG_FUNCTION}.cpp)
    string(REPLACE ";" "|" file_list "${ARG_FILES}")
    add_custom_command(OUTPUT ${table}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${table} -DFUNCTION=${ARG_FUNCTION} -DFILES=${file_list}
                -P ${VELK_INTERFACE_FILE_SCRIPTS}/InterfaceFileTable.cmake
        DEPENDS ${ARG_FILES} ${headers} ${VELK_INTERFACE_FILE_SCRIPTS}/InterfaceFileTable.cmake
        COMMENT "Table of ${target}'s interface files" VERBATIM)
    # The forms' classes are global and the views' headers many: the table is compiled on its own.
    set_source_files_properties(${table} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_AUTOGEN ON)
    set_source_files_properties(${headers} PROPERTIES SKIP_AUTOGEN ON)
    target_sources(${target} PRIVATE ${table} ${headers})
    target_include_directories(${target} PRIVATE ${output_dir})
endfunction()
