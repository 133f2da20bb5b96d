# Checks of the code base's conventions that run with the tests (label `conventions`).
#
#   velk_convention_checks()    after every library has been added
#
# Libraries never write to standard output (Gatewick's standard output carries its native-messaging frames):
# scripts/check-library-output reads the undefined symbols of every velk_library archive. A probe library that
# prints shows that the check catches it.
function(velk_convention_checks)
    if(NOT VELK_BUILD_TESTS)
        return()
    endif()
    get_property(libraries GLOBAL PROPERTY VELK_LIBRARIES)
    set(archives)
    foreach(library IN LISTS libraries)
        list(APPEND archives $<TARGET_FILE:${library}>)
    endforeach()
    add_test(NAME conventions.librariesWriteNothingToStandardOutput
             COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/check-library-output ${archives})

    add_library(VelkStandardOutputProbe STATIC ${PROJECT_SOURCE_DIR}/IntegrationTests/Conventions/Tests/WritesToStandardOutput.cpp)
    # Compiled on its own, so the findings name the probe's own object.
    set_target_properties(VelkStandardOutputProbe PROPERTIES UNITY_BUILD OFF)
    add_test(NAME conventions.standardOutputCheckCatchesAPrintingLibrary
             COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/check-library-output
                     $<TARGET_FILE:VelkStandardOutputProbe>)
    # Passes only on the two findings, not on any failure of the script.
    set_tests_properties(conventions.standardOutputCheckCatchesAPrintingLibrary PROPERTIES
        PASS_REGULAR_EXPRESSION "WritesToStandardOutput\\.cpp\\.o: _ZSt4cout .*WritesToStandardOutput\\.cpp\\.o: puts ")
    set_tests_properties(conventions.librariesWriteNothingToStandardOutput
                         conventions.standardOutputCheckCatchesAPrintingLibrary PROPERTIES LABELS conventions)
endfunction()
