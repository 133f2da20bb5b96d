# The application's identity, shared by both executables and the libraries through a generated header.
set(VELK_BUNDLE_IDENTIFIER "com.velk.macquarnel")
set(VELK_BUNDLE_NAME "Quarnel")
set(VELK_EXTENSION_BUNDLE_IDENTIFIER "com.velk.macquarnel.gatewick")
set(VELK_SHORT_VERSION "${PROJECT_VERSION}")
set(VELK_BUILD_NUMBER "1" CACHE STRING "Build number of this build")
set(VELK_TEAM_IDENTIFIER "K4R8T2M6QZ")
set(VELK_APPLICATION_GROUP "K4R8T2M6QZ.group.velk.macquarnel.shared")
set(VELK_KEYCHAIN_ACCESS_GROUP "K4R8T2M6QZ.group.velk.quarnel.shared")
# The usage-report service's identifier of this application, recorded with the reports it keeps.
set(VELK_USAGE_REPORT_APP_ID "com.velk.macquarnel.usage" CACHE STRING "Usage-report application identifier")
# Where the remote flags are fetched from: an https URL, or empty for none (every flag keeps its default).
set(VELK_REMOTE_CONFIG_URL "" CACHE STRING "https URL of the remote-configuration document")
# The application's fixed public client identifier: the client it signs users in as, and the audience of the org's
# challenge and ID tokens.
set(VELK_PUBLIC_CLIENT_IDENTIFIER "quarnel.2b7b4d91-a307-4772-a557-9f2ef57b1160"
    CACHE STRING "Public client identifier of the application at the org's sign-in service")
configure_file(${PROJECT_SOURCE_DIR}/Platform/AppMetadataValues.h.in
               ${PROJECT_BINARY_DIR}/generated/Platform/AppMetadataValues.h @ONLY)
