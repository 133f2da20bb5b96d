# Warnings, hardening, sanitizers, unity builds and ccache for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Unity builds: each target compiles its sources in batches, one translation unit per batch. The headers every file
# includes (the standard library, JSON, GoogleTest, Qt) and the templates they instantiate are then compiled once per
# batch rather than once per file, which is most of the cost of a file here. Sources must therefore not clash when
# they share a translation unit: file-local names are unique within their target.
option(VELK_UNITY_BUILD "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${VELK_UNITY_BUILD})
set(VELK_UNITY_BATCH_SIZE 0 CACHE STRING "Sources per unity batch (0: each target's sources in one batch)")
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VELK_UNITY_BATCH_SIZE})

# VELK_SANITIZE: empty, "address,undefined" or "thread".
set(VELK_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")
if(VELK_SANITIZE)
    add_compile_options(-fsanitize=${VELK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${VELK_SANITIZE})
    # Line tables only: the sanitizers' reports still name function, file and line, and the test builds compile,
    # link and load with a fraction of the debug information. (That little is not worth compressing: compressing it
    # cost a tenth of each compilation and saved a tenth of the objects' size.)
    add_compile_options(-g1)
    # mold links the large sanitized test executables in a fraction of the time of the default linker. (Debian 12's
    # mold cannot pack relative relocations for this C library; the default linker can, when mold is missing.)
    find_program(VELK_MOLD mold)
    if(VELK_MOLD)
        add_link_options(-fuse-ld=mold)
    else()
        add_link_options(-Wl,-z,pack-relative-relocs)
    endif()
endif()

# Hardening in every build: a stack protector, position-independent executables and full RELRO.
# _FORTIFY_SOURCE needs optimisation and gets in the way of the sanitizers' own checks of the same calls, so it
# is on in optimised builds without sanitizers only.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro,-z,now)
# Full RELRO resolves every relocation at start. The relative ones (most of an executable's: vtables, type
# information, tables of pointers) are packed (DT_RELR), which the C library applies in a fraction of the time (the
# sanitized builds do the same when they do not link with mold, above).
if(NOT VELK_SANITIZE)
    add_link_options(-Wl,-z,pack-relative-relocs)
endif()
# The optimised builds carry full debug information, stored compressed in objects and executables alike (gdb, addr2line
# and the crash reports' symbolizer read compressed sections).
if(NOT VELK_SANITIZE)
    add_compile_options(-gz)
    add_link_options(-gz)
endif()
if(NOT VELK_SANITIZE)
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()


set(VELK_WARNINGS_AS_ERRORS OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
    set(VELK_WARNINGS_AS_ERRORS ON)
endif()

function(velk_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
                                             -Wformat=2 -Wshadow)
    # GCC 12, optimising, reports members of std::variant's inactive alternatives (inside our Result) as maybe used
    # uninitialised: false positives of that compiler's inlining, which the debug and sanitized builds never show.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE
                               $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-maybe-uninitialized>)
    endif()
    if(VELK_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
