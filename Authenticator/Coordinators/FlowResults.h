#pragma once

#include <functional>
#include <memory>

#include "Platform/Error.h"
#include "Platform/Result.h"

namespace quarnel {

class VelkAccount;

// What an account-adding flow hands back: the new account, or why there is none.
using AddAccountResult = platform::Result<std::shared_ptr<VelkAccount>, std::shared_ptr<const platform::Error>>;
using AddAccountCompletion = std::function<void(AddAccountResult)>;

// What the account-changing flows hand back: done, or why not.
using FlowResult = platform::Result<void, std::shared_ptr<const platform::Error>>;
using FlowCompletion = std::function<void(FlowResult)>;

}  // namespace quarnel
