# One static library per folder, one GoogleTest binary per library.
#
#   velk_library(NAME DEPS <libs...>)
#       Every .cpp under the calling folder, except Tests/, Benchmarks/ and Fuzz/, is a source.
#       Headers are included by path from the repository root.
#   velk_tests(NAME DEPS <libs...> [LABELS <labels...>] [THREADED])
#       Every .cpp under Tests/ becomes one test binary NAMETests, registered with CTest under the
#       label NAME plus LABELS. THREADED marks a binary that the ThreadSanitizer build also runs.

function(velk_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/(Tests|Benchmarks|Fuzz)/")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    velk_target_warnings(${name})
endfunction()

function(velk_tests name)
    cmake_parse_arguments(ARG "THREADED" "" "DEPS;LABELS" ${ARGN})
    if(NOT VELK_BUILD_TESTS)
        return()
    endif()
    # The ThreadSanitizer build runs only the binaries that exercise threads.
    if(VELK_SANITIZE STREQUAL "thread" AND NOT ARG_THREADED)
        return()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
    add_executable(${name}Tests ${sources})
    target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name}Tests PRIVATE
        VELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VELK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Tests/Data"
        VELK_PYTHON="/usr/bin/python3")
    velk_target_warnings(${name}Tests)
    set(labels ${name} ${ARG_LABELS})
    if(ARG_THREADED)
        list(APPEND labels threaded)
    endif()
    gtest_discover_tests(${name}Tests
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()
