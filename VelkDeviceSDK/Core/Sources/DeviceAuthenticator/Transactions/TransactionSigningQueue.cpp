/*
 * Creates one queue with four threads of its own on first use and hands that same queue to every
 * caller.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/TransactionSigningQueue.h"

#include "Platform/NeverDestroyed.h"

namespace velk::sdk {

const std::shared_ptr<platform::DispatchQueue>& transactionSigningQueue() {
    static const auto& queue =
        platform::neverDestroyed(platform::DispatchQueue::createWithOwnThreads("com.velk.sdk.transaction-signing", 4));
    return queue;
}

}  // namespace velk::sdk
