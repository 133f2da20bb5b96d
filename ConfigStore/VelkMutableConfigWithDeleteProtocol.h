#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/VelkConfigProtocol.h"

namespace velk::config {

// A source whose keys can be deleted and which can be cleared.
class VelkMutableConfigWithDeleteProtocol : public virtual VelkConfigProtocol {
public:
    // Receives the keys the deletion reports (the keys inside a deleted dictionary; none otherwise) and
    // whether a value was removed.
    using DeleteCompletion = std::function<void(std::optional<std::vector<std::string>> keys, bool success)>;

    // Removes the key. The source calls onCompletion exactly once, before returning, and keeps no
    // reference to it.
    virtual void deleteWithKey(const std::string& key, const DeleteCompletion& onCompletion) = 0;
    // Removes the key under the parent key; true when it was there and is gone.
    virtual bool deleteWithKey(const std::string& key, const std::string& parent) = 0;
    // Removes every value the source holds.
    virtual void clearConfig() = 0;
};

}  // namespace velk::config
