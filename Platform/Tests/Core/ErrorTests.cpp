/*
 * Checks that an Error keeps what it was built from and finds a description when none was given,
 * and that a Result holds either a value or an error. The Result tests use the Error type as the
 * failure side, both as it is and through a derived class, and ask for each side through the
 * accessors that throw and those that answer null.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Error.h"
#include "Platform/Result.h"

using platform::Error;
using platform::Result;
using platform::Value;
using platform::ValueDictionary;

TEST(Error, CarriesDomainCodeDescriptionAndUserInfo) {
    auto underlying = std::make_shared<const Error>("NSOSStatusErrorDomain", -25300, "The item could not be found.");
    Error error("com.velk.test", -7, "Something failed", ValueDictionary{{"key", Value(1)}}, underlying);
    EXPECT_EQ(error.domain(), "com.velk.test");
    EXPECT_EQ(error.code(), -7);
    EXPECT_EQ(error.description(), "Something failed");
    EXPECT_STREQ(error.what(), "Something failed");
    EXPECT_EQ(error.userInfo().at("key"), Value(1));
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(error.underlyingError()->code(), -25300);

    // Thrown and caught as a standard exception, the text survives.
    try {
        // The throw copies the error, and the handler sees it only as std::exception, so the text
        // has to come from the copy through the virtual what().
        throw error;
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "Something failed");
    }
}

TEST(Error, DescriptionFallsBackToUserInfoThenToTheGenericText) {
    EXPECT_EQ(Error("D", 7).description(), "The operation couldn\u2019t be completed. (D error 7.)");
    EXPECT_EQ(Error("D", -7).description(), "The operation couldn\u2019t be completed. (D error -7.)");
    Error fromUserInfo("D", 1, "", ValueDictionary{{Error::kLocalizedDescriptionKey, Value("From user info")}});
    EXPECT_EQ(fromUserInfo.description(), "From user info");
    EXPECT_STREQ(fromUserInfo.what(), "From user info");
    // An entry under the description key counts only if it is text. The number 5 is passed over
    // and the generic text is used.
    Error notText("D", 1, "", ValueDictionary{{Error::kLocalizedDescriptionKey, Value(5)}});
    EXPECT_EQ(notText.description(), "The operation couldn\u2019t be completed. (D error 1.)");
}

namespace {

// Stands as a second error type, to show that Result returns the type it was given.
class CustomError : public Error {
public:
    CustomError() : Error("Custom", 3, "custom text") {}
};

}  // namespace

TEST(Result, HoldsEitherAValueOrAnError) {
    auto success = Result<std::string>::success("ok");
    EXPECT_TRUE(success);
    EXPECT_EQ(success.value(), "ok");
    EXPECT_EQ(success.ifError(), nullptr);

    auto failure = Result<std::string, CustomError>::failure(CustomError());
    EXPECT_FALSE(failure);
    EXPECT_EQ(failure.ifValue(), nullptr);
    EXPECT_EQ(failure.error().description(), "custom text");
    // Asking a failure for its value throws, while ifValue above answers null.
    EXPECT_THROW(failure.value(), std::bad_variant_access);

    auto moved = std::move(success).value();
    EXPECT_EQ(moved, "ok");

    auto done = Result<void>::success();
    EXPECT_TRUE(done.isSuccess());
    auto failed = Result<void>::failure(Error("D", 2));
    EXPECT_TRUE(failed.isFailure());
    EXPECT_EQ(failed.ifError()->code(), 2);
}
