// Certificate values checked against OpenSSL's command line and the org's own computation (Python cryptography).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "Platform/KeyCertificate.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;

// gtest builds a new fixture for each test, so the tests do not share a folder, and the fixed file
// names used below cannot clash between them.
class CertificateValuesTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (folder_.path() / name).string(); }

    // Runs a command inside the test's folder and returns its output with the error stream mixed
    // in, so an unexpected warning also shows up in comparisons. A failing command is recorded but
    // does not stop the test. The failure message reads the first two arguments, so a call needs
    // at least two.
    std::string run(std::vector<std::string> arguments) const {
        const auto result = runCommand(arguments, CommandOptions(ErrorOutput::merge).workingIn(folder_.path()));
        EXPECT_TRUE(result.succeeded()) << arguments[0] << " " << arguments[1] << ": " << result.output;
        return result.output;
    }

    // A self-signed certificate made by openssl for the -subj text, as DER.
    Certificate opensslCertificate(const std::string& subject) const {
        // The key is left unencrypted by -nodes, so openssl asks for no passphrase. The file names
        // are fixed: a second call within one test replaces the first certificate.
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             file("key.pem"), "-out", file("cert.der"), "-outform", "DER", "-days", "2", "-subj", subject});
        return certificate("cert.der");
    }

    // A self-signed certificate made by the org's tooling whose issuer is spec (see device_management.py).
    Certificate pythonCertificate(const std::string& name, const std::string& spec) const {
        // The script writes the certificate to the path it is given, and the next line reads that
        // same file back.
        run({VELK_PYTHON, peerScript("device_management.py").string(), "make-cert", file(name), spec});
        return certificate(name);
    }

    // Throws instead of asserting, because gtest's fatal assertions work only in functions
    // returning void and there is no certificate to return.
    Certificate certificate(const std::string& name) const {
        auto parsed = Certificate::createWithData(readBinaryFile(file(name)));
        if (!parsed) throw std::runtime_error(name + " is not a certificate");
        return *parsed;
    }

    TemporaryDirectory folder_{"quarnel-certificate"};
};

TEST_F(CertificateValuesTest, SubjectAttributesComeInCertificateOrderAsText) {
    const auto attributes =
        opensslCertificate("/CN=Mac 1/OU=first/OU=second/O=Acme\\, Inc/title=outside").subjectAttributes();
    ASSERT_TRUE(attributes);
    // The two OU entries stay separate and in order. The backslash in the subject only escapes the
    // comma for openssl, so the value is "Acme, Inc". The last number of the OID tells the
    // attributes apart: 3 is CN, 10 is O, 11 is OU and 12 is title.
    EXPECT_EQ(*attributes, (std::vector<NameAttribute>{{"2.5.4.3", "Mac 1"},
                                                       {"2.5.4.11", "first"},
                                                       {"2.5.4.11", "second"},
                                                       {"2.5.4.10", "Acme, Inc"},
                                                       {"2.5.4.12", "outside"}}));
}

TEST_F(CertificateValuesTest, NotValidBeforeAgreesWithOpenssl) {
    const auto certificate = opensslCertificate("/CN=dates");
    // "notBefore=2026-12-14 18:16:40Z"
    const auto text = run(
        {"openssl", "x509", "-inform", "DER", "-in", file("cert.der"), "-noout", "-startdate", "-dateopt", "iso_8601"});
    std::tm time{};
    // sscanf returns how many fields it filled, so anything but 6 means openssl printed another
    // layout, and the text is shown.
    ASSERT_EQ(sscanf(text.c_str(), "notBefore=%d-%d-%d %d:%d:%d", &time.tm_year, &time.tm_mon, &time.tm_mday,
                     &time.tm_hour, &time.tm_min, &time.tm_sec),
              6)
        << text;
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    ASSERT_TRUE(certificate.notValidBefore());
    // timegm reads the fields as UTC, matching the Z in the text; mktime would apply the machine's
    // time zone. Whole seconds fit a double exactly, so plain equality works.
    EXPECT_EQ(certificate.notValidBefore()->timeIntervalSince1970(), static_cast<double>(timegm(&time)));
}

// The org names an authority by the Base64 of its normalised issuer; ours must be the same bytes.
TEST_F(CertificateValuesTest, NormalizedIssuerIsTheOrgsValue) {
    // A DER length above 127 no longer fits the one-byte form, and 140 characters are enough to
    // force the longer one.
    const std::string longName(140, 'n');
    struct Case {
        const char* name;
        std::string spec;
    };
    // A spec lists RDNs, each a list of attributes given as OID, value and string type. The checks
    // further down pick rows by position: 0 to 3 are one name written four ways and 6 is the long
    // one, so new rows belong at the end.
    const std::vector<Case> cases = {
        {"plain", R"([[["2.5.4.3","Acme Device CA","utf8"]]])"},
        {"letter case", R"([[["2.5.4.3","acme Device ca","utf8"]]])"},
        {"spacing", R"([[["2.5.4.3","  Acme \t Device   CA ","utf8"]]])"},
        {"printable string", R"([[["2.5.4.3","Acme Device CA","printable"]]])"},
        {"several RDNs",
         R"([[["2.5.4.6","us","printable"]],[["2.5.4.10","Acme, Inc","utf8"]],[["2.5.4.3","CA","utf8"]]])"},
        {"multi-valued RDN", R"([[["2.5.4.3","Mac CA","utf8"],["2.5.4.11","it","printable"]]])"},
        {"over 127 bytes", R"([[["2.5.4.3",")" + longName + R"(","utf8"]]])"},
        {"non-ASCII kept", R"([[["2.5.4.3","Zürich ça","utf8"]]])"},
    };
    std::vector<std::string> files;
    // All certificates are written first, so that a single run of the script can compute every
    // expected value, in the order of the table.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        files.push_back("issuer-" + std::to_string(index) + ".der");
        pythonCertificate(files.back(), cases[index].spec);
    }
    std::vector<std::string> arguments{VELK_PYTHON, peerScript("device_management.py").string(), "issuer-dn"};
    for (const auto& name : files) arguments.push_back(file(name));
    const auto expected = run(arguments);
    std::string ours;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto normalized = certificate(files[index]).normalizedIssuerSequence();
        // Stops the test if a name cannot be normalised; the later dereference for files[6] relies
        // on this.
        ASSERT_TRUE(normalized) << cases[index].name;
        // One Base64 line per certificate mirrors the script's output, so the two texts can be
        // compared whole.
        ours += encoding::base64Encode(*normalized) + "\n";
    }
    EXPECT_EQ(ours, expected);

    // Letter case, spacing and string type do not tell names apart.
    const auto plain = certificate(files[0]).normalizedIssuerSequence();
    for (std::size_t index : {1, 2, 3}) {
        EXPECT_EQ(certificate(files[index]).normalizedIssuerSequence(), plain) << cases[index].name;
    }

    // OpenSSL reads ours as a name of UTF8Strings, the long one with a multi-byte length.
    writeBinaryFile(file("normalized.der"), *certificate(files[6]).normalizedIssuerSequence());
    // The long name went in as lower-case n and is looked for as capital N, so this also shows
    // that normalising changes letters to upper case.
    const auto parsed = run({"openssl", "asn1parse", "-inform", "DER", "-in", file("normalized.der")});
    EXPECT_NE(parsed.find("UTF8STRING        :" + std::string(140, 'N')), std::string::npos) << parsed;
}

}  // namespace
}  // namespace platform
