// Enrols an account at the fake org in a private XDG home, as the Gatewick end-to-end test does, and holds the
// home and the org until its standard input ends, so that a test script can run the real application in that
// home against that org. The keychain is the one this process finds, so a Secret Service on the session bus
// keeps the master key as it would for the application.
//
// With a folder as its argument it enrols in the home under that folder (its config, data, runtime and managed
// folders, as the scripts lay a home out) as that home is, and leaves it there at the end.
//
// Prints one JSON line once the account is enrolled: {"home", "config", "data", "runtime", "managed" (the folders
// to hand the application), "org" (the org's address), "authority" (the certificate the org's TLS identity is
// issued by: the application must trust it through SSL_CERT_FILE), "orgId", "enrollmentId", "clientId" (the
// audience of the challenges for this application)}. Exits 0 when its input ends, 1 when the enrolment fails.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "Authenticator/Tests/Support/EnrolledHome.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: " << argv[0] << " [home folder]" << std::endl;
        return 2;
    }
    try {
        std::optional<std::filesystem::path> homeFolder;
        if (argc == 2) homeFolder = argv[1];
        quarnel::testing::EnrolledHome world(quarnel::testing::EnrolledHome::UserVerification::off, nullptr,
                                             homeFolder);
        const char* authority = std::getenv("SSL_CERT_FILE");
        const nlohmann::json ready{{"home", world.home.path().string()},
                                   {"config", world.home.configHome().string()},
                                   {"data", world.home.dataHome().string()},
                                   {"runtime", world.home.runtimeDirectory().string()},
                                   {"managed", world.home.managedPreferences().string()},
                                   {"org", world.org->base()},
                                   {"authority", authority ? authority : ""},
                                   {"orgId", world.orgId},
                                   {"enrollmentId", world.enrollmentId},
                                   {"clientId", platform::AppMetadata::publicClientIdentifier()}};
        std::cout << ready.dump() << std::endl;
        // Held until the script is done with the home and the org.
        std::cin.ignore(std::numeric_limits<std::streamsize>::max());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "enrolment failed: " << error.what() << std::endl;
        return 1;
    }
}
