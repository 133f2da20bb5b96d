#pragma once

// Test support: a certificate authority made with the openssl command line for one suite, and the server
// identities it issues, for peers that speak TLS on loopback. Header-only; used by test binaries only.
//
// A client made to trust certificate() (through SSL_CERT_FILE, say) accepts the identities issued here and
// nothing else.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"

namespace quarnel::testsupport {

class TestCertificateAuthority {
public:
    enum class KeyType { rsa2048, p256 };

    // A certificate file and its private key, both PEM.
    struct Identity {
        std::filesystem::path certificate;
        std::filesystem::path privateKey;
    };

    // Makes the authority's key and certificate in folder (which the caller owns and removes). Every key made
    // here, the issued ones included, is of keyType.
    TestCertificateAuthority(std::filesystem::path folder, const std::string& commonName, KeyType keyType)
        : folder_(std::move(folder)), keyType_(keyType) {
        openssl(withNewKey({"req", "-x509"}, {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                              "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE",
                                              "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    }

    // The authority's certificate: what a client trusts.
    std::filesystem::path certificate() const { return folder_ / "ca.pem"; }

    // A server identity issued by this authority for subjectAltName ("DNS:localhost,IP:127.0.0.1").
    Identity issue(const std::string& name, const std::string& subjectAltName) const {
        writeTextFile(folder_ / (name + ".ext"), "subjectAltName=" + subjectAltName +
                                                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        openssl(withNewKey({"req", "-new"}, {"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}));
        openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                 name + ".pem", "-days", "2", "-extfile", name + ".ext"});
        return identity(name);
    }

    // A self-signed server identity for subjectAltName, which this authority did not issue.
    Identity selfSigned(const std::string& name, const std::string& subjectAltName) const {
        openssl(withNewKey({"req", "-x509"}, {"-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
                                              "/CN=" + name, "-addext", "subjectAltName=" + subjectAltName}));
        return identity(name);
    }

private:
    Identity identity(const std::string& name) const { return {folder_ / (name + ".pem"), folder_ / (name + ".key")}; }

    // command, a fresh unencrypted key of the authority's type, then rest.
    std::vector<std::string> withNewKey(std::vector<std::string> command, const std::vector<std::string>& rest) const {
        const std::vector<std::string> key =
            keyType_ == KeyType::rsa2048
                ? std::vector<std::string>{"-newkey", "rsa:2048", "-nodes"}
                : std::vector<std::string>{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
        command.insert(command.end(), key.begin(), key.end());
        command.insert(command.end(), rest.begin(), rest.end());
        return command;
    }

    void openssl(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "openssl");
        CommandOptions options;
        options.workingDirectory = folder_;
        options.errorOutput = ErrorOutput::merge;
        const auto result = runCommand(arguments, options);
        if (!result.succeeded()) {
            throw std::runtime_error("openssl " + arguments[1] + " failed: " + result.output);
        }
    }

    std::filesystem::path folder_;
    KeyType keyType_;
};

}  // namespace quarnel::testsupport
