#include <gtest/gtest.h>

#include <memory>

#include "IntegrationTests/Support/PrivateXdgHome.h"

namespace velk::sdk::testing {
namespace {

// Every test of this binary runs with XDG locations of its own, so the standard user defaults that
// enrollment objects open never touch the real home. Tests that look at files make their own on top.
class PrivateXdgEnvironment : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<quarnel::testsupport::PrivateXdgHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<quarnel::testsupport::PrivateXdgHome> home_;
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateXdgEnvironment);

}  // namespace
}  // namespace velk::sdk::testing
