# Run after a test binary is built (see velk_discover_suites in VelkTargets.cmake): lists its tests and writes the
# CTest file that registers them, one test per GoogleTest suite, or one per test for the suites in OWN_PROCESS.
#   cmake -D BINARY=<path> -D OUTPUT=<file> -D LABEL=<label> -D OWN_PROCESS=<suites> -D WORKING_DIRECTORY=<dir>
#         -D RESULTS=<dir> -P VelkDiscoverSuites.cmake
# Each test writes GoogleTest's report to RESULTS/<test>.xml, where scripts/check-skipped-tests reads why a test was
# skipped: CTest knows only the exit code, which a skipped test leaves at 0.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${BINARY} --gtest_list_tests
                WORKING_DIRECTORY ${WORKING_DIRECTORY}
                TIMEOUT 120
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# "Suite." (a typed or parameterised suite: "Prefix/Suite/0.  # TypeParam = ...") followed by its tests, each
# indented by two spaces ("  name" or "  name/0  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
        set(suite ${CMAKE_MATCH_1})
        list(APPEND suites ${suite})
        set(tests_of_${suite})
    elseif(line MATCHES "^  ([^ ]+)$" AND DEFINED suite)
        list(APPEND tests_of_${suite} ${CMAKE_MATCH_1})
    endif()
endforeach()
if(NOT suites)
    message(FATAL_ERROR "${BINARY} lists no tests:\n${listing}")
endif()

function(bracket out text)
    set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

set(content "# Written by VelkDiscoverSuites.cmake from ${BINARY} --gtest_list_tests\n")
foreach(suite IN LISTS suites)
    set(registered)
    if(suite IN_LIST OWN_PROCESS)
        foreach(test IN LISTS tests_of_${suite})
            if(NOT test MATCHES "^DISABLED_")
                list(APPEND registered "${suite}.${test}")
            endif()
        endforeach()
        set(filters ${registered})
    elseif(NOT suite MATCHES "^DISABLED_|/DISABLED_")
        set(registered ${suite})
        set(filters "${suite}.*")
    endif()
    foreach(name filter IN ZIP_LISTS registered filters)
        bracket(name_text "${name}")
        bracket(filter_text "--gtest_filter=${filter}")
        string(REPLACE "/" "_" report "${name}")
        bracket(report_text "--gtest_output=xml:${RESULTS}/${report}.xml")
        bracket(binary_text "${BINARY}")
        bracket(directory_text "${WORKING_DIRECTORY}")
        string(APPEND content
            "add_test(${name_text} ${binary_text} ${filter_text} ${report_text})\n"
            "set_tests_properties(${name_text} PROPERTIES LABELS ${LABEL} TIMEOUT 600 WORKING_DIRECTORY ${directory_text})\n")
    endforeach()
endforeach()
file(WRITE ${OUTPUT} "${content}")
