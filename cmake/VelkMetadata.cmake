# The application's identity, shared by both executables and the libraries through a generated header.
set(VELK_BUNDLE_IDENTIFIER "com.velk.macquarnel")
set(VELK_EXTENSION_BUNDLE_IDENTIFIER "com.velk.macquarnel.gatewick")
set(VELK_SHORT_VERSION "${PROJECT_VERSION}")
set(VELK_BUILD_NUMBER "1" CACHE STRING "Build number of this build")
set(VELK_TEAM_IDENTIFIER "K4R8T2M6QZ")
set(VELK_APPLICATION_GROUP "K4R8T2M6QZ.group.velk.macquarnel.shared")
set(VELK_KEYCHAIN_ACCESS_GROUP "K4R8T2M6QZ.group.velk.quarnel.shared")
configure_file(${PROJECT_SOURCE_DIR}/Platform/AppMetadataValues.h.in
               ${PROJECT_BINARY_DIR}/generated/Platform/AppMetadataValues.h @ONLY)
