/*
 * Checks where the addresses of the local help pages lead. Both pages have to exist for the build
 * as it runs, a resources folder named by an environment variable has to be searched first, and a
 * page found nowhere still gets a local address. The first test asks for the same addresses before
 * and after it sets the variable, so the lookup has to happen on every call: an address kept from
 * the first call would fail the later checks.
 */
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Authenticator/View/AddAccount/EnterOrgURLViewModel.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthAttributeItem.h"
#include "Authenticator/View/Kit/OpenLink.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Bundle.h"

namespace quarnel {
namespace {

using testsupport::ScopedEnvironment;
using testsupport::TemporaryDirectory;

TEST(HelpPagesTests, theHelpPagesAreTheShippedOnesWhereverTheBuildRuns) {
    for (const auto& [address, name] : {std::pair{deviceHealthHelpUrl(), "device-health.html"},
                                        std::pair{QString::fromStdString(EnterOrgURLViewModel::defaultHelpAddress()),
                                                  "sign-in-url.html"}}) {
        const QUrl page(address);
        ASSERT_TRUE(page.isLocalFile()) << address.toStdString();
        EXPECT_TRUE(QFileInfo(page.toLocalFile()).isFile()) << address.toStdString();
        EXPECT_EQ(page.fileName().toStdString(), name);
    }

    // Found at run time: a folder the build is pointed at comes first; a page it lacks is found further on.
    TemporaryDirectory resources("help-resources");
    std::filesystem::create_directory(resources.path() / "help");
    // The stream is a temporary that closes at the end of this statement, so the page is on disk
    // before the lookups below.
    std::ofstream(resources.path() / "help" / "device-health.html") << "<p>help</p>";
    const ScopedEnvironment pointed(platform::Bundle::kResourcesDirectoryVariable, resources.path().string());
    EXPECT_EQ(QUrl(deviceHealthHelpUrl()).toLocalFile().toStdString(),
              (resources.path() / "help" / "device-health.html").string());
    // The folder holds only device-health.html, so a lookup that settled on the first folder for
    // every page would give a path without a file here.
    EXPECT_TRUE(QFileInfo(QUrl(QString::fromStdString(EnterOrgURLViewModel::defaultHelpAddress())).toLocalFile()).isFile());
}

TEST(HelpPagesTests, aBuildMayNameItsOwnPageAndAMissingPageIsWhereAnInstallationKeepsIt) {
    EXPECT_EQ(helpPageAddress("https://help.example/quarnel/health", "device-health"),
              QStringLiteral("https://help.example/quarnel/health"));
    // An empty first argument means that the build names no page of its own.
    const QUrl missing(helpPageAddress("", "no-such-page"));
    ASSERT_TRUE(missing.isLocalFile());
    EXPECT_TRUE(missing.path().endsWith(QStringLiteral("/share/quarnel/help/no-such-page.html"))) << missing.path().toStdString();
    EXPECT_FALSE(QFileInfo(missing.toLocalFile()).exists());
}

}  // namespace
}  // namespace quarnel
