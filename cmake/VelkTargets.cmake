# One static library per folder, and its GoogleTest binaries.
#
#   velk_library(NAME DEPS <libs...> [PRIVATE_DEPS <libs...>] [FOLDERS <folders...>])
#       Every .cpp under the calling folder (or under the given subfolders of it, for a folder that holds more
#       than one target), except Tests/, Benchmarks/ and Fuzz/, is a source.
#       Headers are included by path from the repository root.
#   velk_tests(NAME [SUITE <folder>] [THREADED] [DEPS <libs...>])
#       The .cpp files of Tests/ (or of Tests/<folder> with SUITE) become one test binary, NAMETests
#       (NAME<folder>Tests), registered with CTest under the label NAME. A library whose layers
#       are independent keeps one suite per layer, so each layer's tests build and run on their own.
#       THREADED marks a binary that the ThreadSanitizer build also runs. Every test binary links
#       VelkTestSupport (IntegrationTests/Support/): temporary folders, the environment, other processes,
#       peers, fixtures and clocks.

function(velk_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;FOLDERS" ${ARGN})
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(ARG_FOLDERS)
        list(TRANSFORM ARG_FOLDERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE patterns)
        list(TRANSFORM patterns APPEND /*.cpp)
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
    list(FILTER sources EXCLUDE REGEX "/(Tests|Benchmarks|Fuzz)/")
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
        velk_target_warnings(${name})
        # Checked by velk_convention_checks().
        set_property(GLOBAL APPEND PROPERTY VELK_LIBRARIES ${name})
    else()
        # A library whose sources are not written yet still offers its headers and dependencies.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    endif()
endfunction()

function(velk_tests name)
    cmake_parse_arguments(ARG "THREADED" "SUITE" "DEPS" ${ARGN})
    if(NOT VELK_BUILD_TESTS)
        return()
    endif()
    # The ThreadSanitizer build runs only the binaries that exercise threads.
    if(VELK_SANITIZE STREQUAL "thread" AND NOT ARG_THREADED)
        return()
    endif()
    if(ARG_SUITE)
        set(test_dir ${CMAKE_CURRENT_SOURCE_DIR}/Tests/${ARG_SUITE})
        set(binary ${name}${ARG_SUITE}Tests)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    else()
        set(test_dir ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
        set(binary ${name}Tests)
        file(GLOB sources CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    endif()
    if(NOT sources)
        return()
    endif()
    add_executable(${binary} ${sources})
    target_link_libraries(${binary} PRIVATE ${name} ${ARG_DEPS} VelkTestSupport GTest::gmock GTest::gtest_main
                                            Threads::Threads)
    target_compile_definitions(${binary} PRIVATE
        VELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VELK_TEST_DIR="${test_dir}"
        VELK_TEST_DATA_DIR="${test_dir}/Data"
        VELK_PYTHON="/usr/bin/python3")
    velk_target_warnings(${binary})
    # One label per binary: the library's name (gtest_discover_tests cannot pass a list of labels).
    # CTest's names are GoogleTest's own: a parameterised case is named by its suite's name generator, never
    # by the printed bytes of its parameter.
    gtest_discover_tests(${binary}
        DISCOVERY_TIMEOUT 120
        NO_PRETTY_VALUES
        PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
