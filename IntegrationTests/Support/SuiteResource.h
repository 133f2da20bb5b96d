#pragma once

// Test support: what a test suite shares and makes once (a peer, a folder of generated keys). Header-only;
// used by test binaries only.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarnel::testsupport {

// Made by the first test that needs it, not in SetUpTestSuite: GoogleTest reports every test of a suite whose
// SetUpTestSuite fails as skipped, and CTest then counts the run as passed. Here a resource that cannot be made
// fails each test that needs it (call get() in SetUp), with the first failure's message and without trying
// again. Drop it in TearDownTestSuite with reset().
template <typename T>
class SuiteResource {
public:
    explicit SuiteResource(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}

    // The resource, made on the first call. Throws std::runtime_error when it cannot be made.
    T& get() {
        if (value_) return *value_;
        if (failure_) throw std::runtime_error(*failure_ + " (while setting up an earlier test of this suite)");
        try {
            value_ = make_();
        } catch (const std::exception& error) {
            failure_ = error.what();
            throw std::runtime_error(*failure_);
        }
        if (!value_) {
            failure_ = "the suite's shared resource was not made";
            throw std::runtime_error(*failure_);
        }
        return *value_;
    }
    T* operator->() { return &get(); }
    T& operator*() { return get(); }

    void reset() {
        value_.reset();
        failure_.reset();
    }

private:
    std::function<std::unique_ptr<T>()> make_;
    std::unique_ptr<T> value_;
    std::optional<std::string> failure_;
};

}  // namespace quarnel::testsupport
