# One static library per folder, its test-only support, and its GoogleTest binaries.
#
#   velk_library(NAME DEPS <libs...> [PRIVATE_DEPS <libs...>] [FOLDERS <folders...>])
#       Every .cpp under the calling folder (or under the given subfolders of it, for a folder that holds more
#       than one target), except Tests/, Testing/, Benchmarks/, Fuzz/ and sub-folders that are libraries of
#       their own (they have a CMakeLists.txt), is a source.
#       Headers are included by path from the repository root ("VelkLogger/VelkLogger.h"), but each target
#       sees only the include roots of the libraries it links (see velk_include_root), so a header of a
#       library that is not linked is not found. A library made of FOLDERS exports only those folders.
#       NAMETesting is the library's test-only target: the sources of Testing/ (test doubles: scripted
#       providers, manual clocks, recording loggers) and the headers of Tests/ that other suites share. It
#       carries the Testing targets of the public DEPS along, is never built by default and is linked only by
#       test binaries, so no shipping binary carries a test double.
#   velk_tests(NAME [BINARY <suffix>] [SUITES <folders...>] [THREADED <folders...>|ALL] [LABEL <label>]
#              [DEPS <libs...>] [ALONE <GoogleTest suites...>|ALL] [OWN_PROCESS <GoogleTest suites...>])
#       The .cpp files of the named folders of Tests/ ("." for Tests/ itself, the default) become one test binary,
#       NAME<suffix>Tests: a library's layers share one binary, so the build compiles and links each library's tests
#       once. Its GoogleTest suites run a few to a process, each group one CTest test (see velk_discover_suites),
#       with the label NAME (or LABEL: "integration" for a binary that runs the product's whole road against peers in
#       other processes; those suites are long and run a process each). ALONE names suites that need a process of
#       their own (ALL: every suite of the binary). The
#       ThreadSanitizer build compiles only the THREADED folders (those whose code starts threads or takes locks).
#       Every test binary links NAMETesting (and so the Testing targets of everything NAME links) and
#       VelkTestSupport (IntegrationTests/Support/): temporary folders, the environment, other processes, peers,
#       fixtures.

# Makes an include root for the folder that calls it: a folder of the build tree holding, at the calling
# folder's path from the repository root, one link to each of its entries that pass the filter. Entries are
# listed with CONFIGURE_DEPENDS, so a new header at the top of the folder reconfigures the build.
#   velk_include_root(<root name> <output variable> [EXCLUDE <entry names...>] [ONLY <entry names...>])
function(velk_include_root root_name out_var)
    cmake_parse_arguments(ARG "" "" "EXCLUDE;ONLY" ${ARGN})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${PROJECT_BINARY_DIR}/include-roots/${root_name})
    # Links from an earlier configure go first (file(REMOVE) unlinks a link and never follows it).
    file(GLOB stale LIST_DIRECTORIES true ${root}/${relative}/*)
    if(stale)
        file(REMOVE ${stale})
    endif()
    file(MAKE_DIRECTORY ${root}/${relative})
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(entry IN LISTS entries)
        if(entry IN_LIST ARG_EXCLUDE OR (ARG_ONLY AND NOT entry IN_LIST ARG_ONLY))
            continue()
        endif()
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${entry} ${root}/${relative}/${entry} SYMBOLIC)
    endforeach()
    set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# Symbols stay inside a library unless it exports them; matters once a library is built shared.
function(velk_hide_symbols target)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(velk_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;FOLDERS" ${ARGN})
    set(folder ${CMAKE_CURRENT_SOURCE_DIR})
    set(patterns ${folder}/*.cpp)
    if(ARG_FOLDERS)
        list(TRANSFORM ARG_FOLDERS PREPEND ${folder}/ OUTPUT_VARIABLE patterns)
        list(TRANSFORM patterns APPEND /*.cpp)
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
    list(FILTER sources EXCLUDE REGEX "/(Tests|Testing|Benchmarks|Fuzz)/")
    # A sub-folder with its own CMakeLists.txt is a library of its own.
    file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS ${folder}/*/CMakeLists.txt)
    foreach(nested IN LISTS nested_lists)
        get_filename_component(nested_folder ${nested} DIRECTORY)
        foreach(source IN LISTS sources)
            string(FIND ${source} ${nested_folder}/ at)
            if(at EQUAL 0)
                list(REMOVE_ITEM sources ${source})
            endif()
        endforeach()
    endforeach()

    if(ARG_FOLDERS)
        velk_include_root(${name} include_root ONLY ${ARG_FOLDERS})
    else()
        velk_include_root(${name} include_root EXCLUDE Tests Testing Benchmarks Fuzz CMakeLists.txt)
    endif()
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${include_root})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
        velk_target_warnings(${name})
        velk_hide_symbols(${name})
        # Checked by velk_convention_checks().
        set_property(GLOBAL APPEND PROPERTY VELK_LIBRARIES ${name})
    else()
        # A library whose sources are not written yet still offers its headers and dependencies.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${include_root})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    endif()

    velk_include_root(${name}Testing testing_root ONLY Tests Testing)
    file(GLOB_RECURSE testing_sources CONFIGURE_DEPENDS ${folder}/Testing/*.cpp)
    if(testing_sources)
        add_library(${name}Testing STATIC EXCLUDE_FROM_ALL ${testing_sources})
        set(scope PUBLIC)
        velk_target_warnings(${name}Testing)
    else()
        add_library(${name}Testing INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${name}Testing ${scope} ${testing_root})
    target_link_libraries(${name}Testing ${scope} ${name})
    foreach(dep IN LISTS ARG_DEPS)
        target_link_libraries(${name}Testing ${scope} $<TARGET_NAME_IF_EXISTS:${dep}Testing>)
    endforeach()
endfunction()

function(velk_tests library)
    cmake_parse_arguments(ARG "" "BINARY;LABEL" "SUITES;THREADED;DEPS;ALONE;OWN_PROCESS" ${ARGN})
    if(NOT VELK_BUILD_TESTS)
        return()
    endif()
    if(NOT ARG_LABEL)
        set(ARG_LABEL ${library})
    endif()
    if(NOT ARG_SUITES)
        set(ARG_SUITES .)
    endif()
    set(suites ${ARG_SUITES})
    # The ThreadSanitizer build compiles only the suites that exercise threads.
    if(VELK_SANITIZE STREQUAL "thread")
        if(ARG_THREADED STREQUAL "ALL")
            set(ARG_THREADED ${ARG_SUITES})
        endif()
        set(suites)
        foreach(suite IN LISTS ARG_SUITES)
            if(suite IN_LIST ARG_THREADED)
                list(APPEND suites ${suite})
            endif()
        endforeach()
    endif()
    set(sources)
    foreach(suite IN LISTS suites)
        if(suite STREQUAL ".")
            file(GLOB suite_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
        else()
            file(GLOB_RECURSE suite_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/${suite}/*.cpp)
        endif()
        list(APPEND sources ${suite_sources})
    endforeach()
    if(NOT sources)
        return()
    endif()
    set(binary ${library}${ARG_BINARY}Tests)
    add_executable(${binary} ${sources})
    target_link_libraries(${binary} PRIVATE ${library} ${library}Testing ${ARG_DEPS} VelkTestSupport GTest::gmock
                                            GTest::gtest_main Threads::Threads)
    foreach(dep IN LISTS ARG_DEPS)
        target_link_libraries(${binary} PRIVATE $<TARGET_NAME_IF_EXISTS:${dep}Testing>)
    endforeach()
    # Test executables are never installed, so they are linked at a fixed address: a sanitized test executable
    # carries millions of relative relocations (the sanitizers' metadata for every global), which a
    # position-independent one applies on every start, and the test run starts one per suite.
    set_target_properties(${binary} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    velk_target_warnings(${binary})
    set(batch ${VELK_TEST_SUITES_PER_PROCESS})
    if(ARG_LABEL STREQUAL "integration" OR ARG_ALONE STREQUAL "ALL")
        set(batch 1)
        set(ARG_ALONE)
    endif()
    velk_discover_suites(${binary} LABEL ${ARG_LABEL} BATCH ${batch} ALONE ${ARG_ALONE} OWN_PROCESS ${ARG_OWN_PROCESS})
endfunction()

# Registers a GoogleTest binary with CTest once it is built. Its suites, in the binary's order, share a process BATCH
# at a time: one CTest test per group, named after its suites joined by "+" and run as
# `<binary> --gtest_filter=<suite>.*:<suite>.*...`, so a failure names its suites in CTest and its test in the output.
# Suites that must not share a process with other suites (a fixed port, process-wide state another suite's fixtures
# would see) are named in ALONE and run a process each under the suite's name; suites that need a process per test
# (a process-wide setting that cannot be put back) are named in OWN_PROCESS and registered as `<suite>.<test>`.
#   velk_discover_suites(<binary> LABEL <label> [BATCH <suites per process>] [ALONE <suites...>]
#                        [OWN_PROCESS <suites...>])
set(VELK_TEST_SUITES_PER_PROCESS 8 CACHE STRING "GoogleTest suites that share one test process")
function(velk_discover_suites binary)
    cmake_parse_arguments(ARG "" "LABEL;BATCH" "ALONE;OWN_PROCESS" ${ARGN})
    set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${binary}_suites.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${binary}_include.cmake)
    add_custom_command(TARGET ${binary} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D BINARY=$<TARGET_FILE:${binary}> -D OUTPUT=${tests_file} -D LABEL=${ARG_LABEL}
                -D BATCH=${ARG_BATCH} -D "ALONE=${ARG_ALONE}" -D "OWN_PROCESS=${ARG_OWN_PROCESS}"
                -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
                -D RESULTS=${PROJECT_BINARY_DIR}/test-results
                -P ${PROJECT_SOURCE_DIR}/cmake/VelkDiscoverSuites.cmake
        BYPRODUCTS ${tests_file}
        VERBATIM)
    file(WRITE ${include_file}
        "if(EXISTS \"${tests_file}\")\n"
        "  include(\"${tests_file}\")\n"
        "else()\n"
        "  add_test(${binary}_NOT_BUILT ${binary}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
