/*
 * Pins down the code, domain and text of the errors that VelkConfigError builds, since callers
 * tell them apart by those. One table drives the checks, first on the error itself and then on the
 * plain platform::Error it converts to. Separate tests cover the payload: the underlying errors
 * and the raw text stay available next to the composed message.
 */
#include <gtest/gtest.h>

#include "ConfigStore/VelkConfigError.h"

namespace velk::config {
namespace {

// An empty text means that errorDescription() has nothing to offer, and the plain error then falls
// back to a general sentence.
struct ErrorCase {
    const char* label;
    VelkConfigError error;
    std::int64_t code;
    std::optional<std::string> text;
};

TEST(VelkConfigErrorTest, EveryCaseHasItsCodeAndTextInTheConfigDomain) {
    const platform::Error timedOut("NSURLErrorDomain", -1001, "timed out");
    const platform::Error offline("NSURLErrorDomain", -1009, "offline");
    // The code -7 appears three times because its text depends on how many errors it holds: none
    // gives no text, one gives that error's own text, and two are joined into a sentence that
    // lists each.
    const std::vector<ErrorCase> cases = {
        {"initialisation", VelkConfigError::configSourceInitilizationFailed("plist is broken"), -1, "plist is broken"},
        {"same name", VelkConfigError::configSourceWithSameNameAlreadyExists("remote"), -2,
         "Config source with name \"remote\" already exists"},
        {"missing", VelkConfigError::configSourceDoesNotExist("user-defaults-config"), -3,
         "Config source with name \"user-defaults-config\" does not exist"},
        {"immutable", VelkConfigError::configSourceImmutable("plist"), -4,
         "Config source with name \"plist\" is immutable"},
        {"type mismatch", VelkConfigError::configTypeMismatch("wrong values"), -5, "wrong values"},
        {"download failure", VelkConfigError::downloadConfigFailure(timedOut), -6, "Unexpected error: timed out"},
        {"multiple, none", VelkConfigError::downloadMultipleConfigsFailure({}), -7, std::nullopt},
        {"multiple, one", VelkConfigError::downloadMultipleConfigsFailure({timedOut}), -7, "timed out"},
        {"multiple, two", VelkConfigError::downloadMultipleConfigsFailure({timedOut, offline}), -7,
         "Multiple errors occured during configs download. Error: timed out. Error: offline."},
        {"unknown", VelkConfigError::unknown(offline), -999, "Unexpected error: offline"},
        {"empty result", VelkConfigError::downloadConfigEmptyResult(), -8,
         "Config source returns an empty result for download operation"},
        // Names go in unchanged, quotes and all.
        {"empty name", VelkConfigError::configSourceDoesNotExist(""), -3,
         "Config source with name \"\" does not exist"},
        {"quoted name", VelkConfigError::configSourceImmutable("a\"b"), -4,
         "Config source with name \"a\"b\" is immutable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.error.domain(), "velk.configsdk");
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_TRUE(c.error.userInfo().empty());
        EXPECT_EQ(c.error.errorDescription(), c.text);

        // Handed on as a plain platform error, it keeps domain, code and text.
        const platform::Error plain = c.error;
        EXPECT_EQ(plain.domain(), "velk.configsdk");
        EXPECT_EQ(plain.code(), c.code);
        EXPECT_TRUE(plain.userInfo().empty());
        // Only the -7 case with no underlying errors has no text, which is why the fallback
        // sentence can name that code outright.
        EXPECT_EQ(plain.description(), c.text.value_or("The operation couldn\u2019t be completed. "
                                                       "(velk.configsdk error -7.)"));
    }
}

TEST(VelkConfigErrorTest, SameNameTextHasTheDocumentedLength) {
    const auto error = VelkConfigError::configSourceWithSameNameAlreadyExists("remote");
    // The 47 characters are 24 up to the opening quote, 8 for the quoted "remote" and 15 for the
    // rest.
    EXPECT_EQ(error.description().size(), 47u);
}

TEST(VelkConfigErrorTest, CarriesItsPayloadUnchanged) {
    const platform::Error underlying("NSURLErrorDomain", -1004, "cannot connect", {{"k", "v"}});
    const auto error = VelkConfigError::downloadConfigFailure(underlying);
    EXPECT_EQ(error.errorCase(), VelkConfigError::Case::downloadConfigFailure);
    // Fatal on purpose, because the lines below index the first element.
    ASSERT_EQ(error.underlyingErrors().size(), 1u);
    EXPECT_EQ(error.underlyingErrors()[0].domain(), "NSURLErrorDomain");
    EXPECT_EQ(error.underlyingErrors()[0].userInfo().at("k"), platform::Value("v"));
    // The underlying error's user info stays with it, not with the wrapper.
    EXPECT_TRUE(error.userInfo().empty());

    // text() hands back the bare argument, here the source name, and not the sentence built around
    // it.
    EXPECT_EQ(VelkConfigError::configSourceImmutable("plist").text(), "plist");
}

}  // namespace
}  // namespace velk::config
