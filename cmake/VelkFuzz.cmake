# libFuzzer targets: every .cpp in a library's Fuzz/ folder becomes one executable linked with that library.
# Built only in the `fuzz` preset (clang, VELK_BUILD_FUZZERS=ON), where every library is compiled with
# -fsanitize=fuzzer-no-link and the sanitizers; scripts/fuzz runs them for a bounded time.
option(VELK_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

function(velk_fuzzers name)
    if(NOT VELK_BUILD_FUZZERS)
        return()
    endif()
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Fuzz/*.cpp)
    foreach(source IN LISTS fuzz_sources)
        get_filename_component(fuzzer ${source} NAME_WE)
        add_executable(${fuzzer} ${source})
        target_link_libraries(${fuzzer} PRIVATE ${name})
        target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${fuzzer} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
    endforeach()
endfunction()
