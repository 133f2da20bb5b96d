# Installs the build into a fresh prefix and checks that the desktop finds what it needs there: the executable,
# the desktop entry with its icon, and the polkit action of device-owner authentication.
#   cmake -DBUILD_DIR=<build folder> -DPREFIX=<fresh folder> -P CheckInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${result}")
endif()
foreach(expected bin/quarnel share/applications/com.velk.macquarnel.desktop
                 share/icons/hicolor/scalable/apps/com.velk.macquarnel.svg
                 share/polkit-1/actions/com.velk.macquarnel.device-owner.policy)
    if(NOT EXISTS ${PREFIX}/${expected})
        message(FATAL_ERROR "not installed: ${expected}")
    endif()
endforeach()
file(READ ${PREFIX}/share/applications/com.velk.macquarnel.desktop entry)
foreach(line "Exec=quarnel %u" "MimeType=x-scheme-handler/com-velk-authenticator;" "Icon=com.velk.macquarnel")
    string(FIND "${entry}" "${line}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
