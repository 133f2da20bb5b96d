/*
 * Builds an error's text once, during construction, so that what() can hand out a pointer that
 * stays valid as long as the error is unchanged.
 */
#include "Platform/Error.h"

#include <utility>

namespace platform {

Error::Error() : whatText_(description()) {}

// whatText_ is declared last, so description() already sees the other members set; this-> is
// needed because the parameter hides the method.
Error::Error(std::string domain, std::int64_t code, std::string description, ValueDictionary userInfo,
             std::shared_ptr<const Error> underlying)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      userInfo_(std::move(userInfo)),
      underlying_(std::move(underlying)),
      whatText_(this->description()) {}

std::string Error::description() const {
    if (!description_.empty()) {
        return description_;
    }
    if (auto found = userInfo_.find(kLocalizedDescriptionKey); found != userInfo_.end()) {
        if (auto text = found->second.ifString()) {
            return *text;
        }
    }
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

const char* Error::what() const noexcept {
    return whatText_.c_str();
}

}  // namespace platform
