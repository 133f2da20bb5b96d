#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "Platform/Value.h"

namespace platform {

// A platform error object: domain, integer code, description and user info. Every typed error of the
// code base derives from it and passes its fixed text as the description.
class Error : public std::exception {
public:
    // User-info key of the underlying error (see underlyingError()).
    static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

    Error();
    Error(std::string domain, std::int64_t code, std::string description = {}, ValueDictionary userInfo = {},
          std::shared_ptr<const Error> underlying = nullptr);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    // The error's text: the description given at construction; else a text under
    // kLocalizedDescriptionKey in the user info; else
    // "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string description() const;
    const ValueDictionary& userInfo() const { return userInfo_; }
    const std::shared_ptr<const Error>& underlyingError() const { return underlying_; }

    const char* what() const noexcept override;

private:
    std::string domain_;
    std::int64_t code_ = 0;
    std::string description_;
    ValueDictionary userInfo_;
    std::shared_ptr<const Error> underlying_;
    // Fixed at construction, so what() is safe to call from several threads at once.
    std::string whatText_;
};

}  // namespace platform
