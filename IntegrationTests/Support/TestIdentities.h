#pragma once

// Test support: self-signed identities made with the openssl command line in a private folder, for the tests of
// certificates and identities in the keychain. Header-only; used by test binaries only.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"

namespace quarnel::testsupport {

class TestIdentities {
public:
    enum class KeyType { rsa2048, p256 };

    explicit TestIdentities(const std::string& prefix = "quarnel-identities") : folder_(prefix) {}

    std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }
    std::string file(const std::string& name) const { return path(name).string(); }

    // Runs a program in the folder; throws with its output when it fails.
    std::string run(const std::vector<std::string>& arguments) const {
        const auto result = runCommand(arguments, CommandOptions(ErrorOutput::merge).workingIn(folder_.path()));
        if (!result.succeeded()) throw std::runtime_error(arguments[0] + " " + arguments[1] + ": " + result.output);
        return result.output;
    }

    // "<name>.key" (PKCS#8, unencrypted) and "<name>.pem", a self-signed certificate for the -subj text. Answers
    // both in one PEM text, the key first.
    std::vector<std::uint8_t> make(const std::string& name, const std::string& subject,
                                   KeyType keyType = KeyType::rsa2048) const {
        std::vector<std::string> arguments{
            "openssl", "req", "-x509", "-nodes", "-keyout", file(name + ".key"), "-out", file(name + ".pem"),
            "-days",   "2",   "-subj", subject,  "-newkey"};
        if (keyType == KeyType::rsa2048) {
            arguments.push_back("rsa:2048");
        } else {
            arguments.insert(arguments.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
        }
        run(arguments);
        return pair(name);
    }

    // The key and certificate of "<name>" in one PEM text.
    std::vector<std::uint8_t> pair(const std::string& name) const {
        auto both = readBinaryFile(path(name + ".key"));
        const auto certificate = readBinaryFile(path(name + ".pem"));
        both.insert(both.end(), certificate.begin(), certificate.end());
        return both;
    }

    // "<name>.der": the certificate of "<name>" as DER.
    std::vector<std::uint8_t> der(const std::string& name) const {
        run({"openssl", "x509", "-in", file(name + ".pem"), "-outform", "DER", "-out", file(name + ".der")});
        return readBinaryFile(path(name + ".der"));
    }

private:
    TemporaryDirectory folder_;
};

}  // namespace quarnel::testsupport
