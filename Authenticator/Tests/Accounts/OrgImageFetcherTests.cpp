/*
 * Checks a logo fetch against a local HTTP server that runs as its own Python process. A test
 * names an address, fetch() runs one request to its end and flattens whichever callback ran into
 * an Outcome, and the test compares that with what it expects. The server belongs to the suite, so
 * the tests share it and it is let go once, after the last of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Authenticator/Manager/OrgImageFetcher.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestFiles.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using namespace quarnel::testsupport;

class OrgImageFetcherTest : public ::testing::Test {
protected:
    struct Outcome {
        std::optional<int> width;        // success: the image's width
        std::optional<std::size_t> size;  // success: the bytes' length
        std::optional<bool> nothingLoaded;  // failure
    };

    static void TearDownTestSuite() { logoServer_.reset(); }

    // Exactly one of the two callbacks must run, and only once: their counts have to add up to 1.
    // The fields of the side that did not run stay empty, which is how a test tells success from
    // failure. The address must parse, since the result is dereferenced.
    Outcome fetch(const std::string& orgURL) {
        CallRecorder<Image, platform::Bytes> succeeded;
        CallRecorder<bool> failed;
        {
            // The fetcher is destroyed at the end of this block, before the waits below, so the
            // request has to finish and report without it.
            OrgImageFetcher fetcher(OrgImageFetcher::kLogoPath, platform::HttpSession::shared(),
                                    std::make_shared<PngHeaderDecoder>());
            fetcher.fetchLogo(*platform::Url::parse(orgURL), succeeded.callback(), failed.callback());
        }
        succeeded.waitUntilReleased();
        failed.waitUntilReleased();
        EXPECT_EQ(succeeded.count() + failed.count(), 1u) << orgURL;
        Outcome outcome;
        if (succeeded.count() == 1) {
            const auto [image, bytes] = succeeded.first();
            outcome.width = image.content()->width();
            outcome.size = bytes.size();
        }
        if (failed.count() == 1) outcome.nothingLoaded = std::get<0>(failed.first());
        return outcome;
    }

    std::string base(const std::string& kind) const {
        return "http://127.0.0.1:" + std::to_string(logoServer_->port()) + "/" + kind;
    }

    static inline SuiteResource<PeerProcess> logoServer_{
        [] { return startPythonPeer(testDataPath("logo_server.py")); }};
};

TEST_F(OrgImageFetcherTest, AnImageArrivesWithItsBytes) {
    const auto outcome = fetch(base("image"));
    EXPECT_EQ(outcome.width, 2);
    // A missing size becomes 0 and fails here as well.
    EXPECT_GT(outcome.size.value_or(0), 8u);
}

TEST_F(OrgImageFetcherTest, FailuresTellAnUnloadableAddressFromBytesThatAreNoImage) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<bool> nothingLoaded;
        std::optional<std::size_t> size;
    };
    // The limit is inclusive: a body of exactly kMaximumLogoSize bytes succeeds, while a larger
    // one is reported like a host that cannot be reached. A page that loads but is no image gives
    // false instead.
    const Case cases[] = {
        {"an HTML error page", base("html"), false, std::nullopt},
        {"an unreachable host", "http://127.0.0.1:" + std::to_string(freeLoopbackPort()), true, std::nullopt},
        {"more than 1 MiB", base("large"), true, std::nullopt},
        {"exactly 1 MiB", base("exact"), std::nullopt, OrgImageFetcher::kMaximumLogoSize},
    };
    for (const auto& c : cases) {
        const auto outcome = fetch(c.url);
        EXPECT_EQ(outcome.nothingLoaded, c.nothingLoaded) << c.name;
        EXPECT_EQ(outcome.size, c.size) << c.name;
    }
}

}  // namespace
}  // namespace quarnel
