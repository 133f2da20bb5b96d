# Warnings, hardening, sanitizers and ccache for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# VELK_SANITIZE: empty, "address,undefined" or "thread".
set(VELK_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")
if(VELK_SANITIZE)
    add_compile_options(-fsanitize=${VELK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${VELK_SANITIZE})
    # The sanitizers' data holds millions of pointers in every test executable; packed, their relocations take a
    # megabyte in place of some 180.
    add_link_options(-Wl,-z,pack-relative-relocs)
    # Asio's handler invocation uses std::atomic_thread_fence, which ThreadSanitizer does not model; GCC warns at
    # every such use. The fences order nothing that Asio's own locks do not already order.
    if(VELK_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-tsan)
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
if(NOT VELK_SANITIZE)
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()

# Debug information is stored compressed, in objects and executables alike. Every sanitized test executable carries
# the debug information of all the libraries it links, and uncompressed the two test builds outgrow a small disk.
# gdb, addr2line and the sanitizers' symbolizer read compressed sections.
add_compile_options(-gz)
add_link_options(-gz)

set(VELK_WARNINGS_AS_ERRORS OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
    set(VELK_WARNINGS_AS_ERRORS ON)
endif()

function(velk_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
                                             -Wformat=2 -Wshadow)
    if(VELK_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
