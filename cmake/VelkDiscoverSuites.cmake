# Run after a test binary is built (see velk_discover_suites in VelkTargets.cmake): lists its tests and writes the
# CTest file that registers them. Suites share a process in groups of up to BATCH (a test binary takes about a second
# of CPU to start, a suite milliseconds); a group is one CTest test named after its suites joined by "+". Suites in
# ALONE get a process of their own each, registered under the suite's name; suites in OWN_PROCESS get a process per
# test ("<suite>.<test>").
#   cmake -D BINARY=<path> -D OUTPUT=<file> -D LABEL=<label> -D BATCH=<suites per process> -D ALONE=<suites>
#         -D OWN_PROCESS=<suites> -D WORKING_DIRECTORY=<dir> -D RESULTS=<dir> -P VelkDiscoverSuites.cmake
# Each test writes GoogleTest's report to RESULTS/<test>.xml, where scripts/read-test-reports reads which test of a
# group failed and why a test was skipped: CTest knows only the exit code, which a skipped test leaves at 0.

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

if(NOT BATCH OR BATCH LESS 1)
    set(BATCH 1)
endif()

set(content "# Written by VelkDiscoverSuites.cmake from ${BINARY} --gtest_list_tests\n")
# register(NAME FILTER): one CTest test running the binary with the filter.
function(register name filter)
    bracket(name_text "${name}")
    bracket(filter_text "--gtest_filter=${filter}")
    string(REPLACE "/" "_" report "${name}")
    # A group's name can be longer than a file name may be.
    string(LENGTH "${report}" length)
    if(length GREATER 200)
        string(SHA1 digest "${name}")
        string(SUBSTRING "${report}" 0 160 report)
        string(APPEND report "-${digest}")
    endif()
    bracket(report_text "--gtest_output=xml:${RESULTS}/${report}.xml")
    bracket(binary_text "${BINARY}")
    bracket(directory_text "${WORKING_DIRECTORY}")
    string(APPEND content
        "add_test(${name_text} ${binary_text} ${filter_text} ${report_text})\n"
        "set_tests_properties(${name_text} PROPERTIES LABELS ${LABEL} TIMEOUT 600 WORKING_DIRECTORY ${directory_text})\n")
    set(content "${content}" PARENT_SCOPE)
endfunction()

set(group)
# flush_group(): registers the suites gathered so far as one test.
macro(flush_group)
    if(group)
        list(JOIN group "+" group_name)
        list(TRANSFORM group APPEND ".*" OUTPUT_VARIABLE group_filters)
        list(JOIN group_filters ":" group_filter)
        register("${group_name}" "${group_filter}")
        set(group)
    endif()
endmacro()

foreach(suite IN LISTS suites)
    if(suite MATCHES "^DISABLED_|/DISABLED_")
        continue()
    elseif(suite IN_LIST OWN_PROCESS)
        foreach(test IN LISTS tests_of_${suite})
            if(NOT test MATCHES "^DISABLED_")
                register("${suite}.${test}" "${suite}.${test}")
            endif()
        endforeach()
    elseif(suite IN_LIST ALONE)
        register("${suite}" "${suite}.*")
    else()
        list(APPEND group ${suite})
        list(LENGTH group grouped)
        if(grouped GREATER_EQUAL BATCH)
            flush_group()
        endif()
    endif()
endforeach()
flush_group()
file(WRITE ${OUTPUT} "${content}")
