/*
 * Keeps one process-wide factory slot behind a mutex; setShared fills or replaces it, and shared
 * reads it, giving null until something has been set.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentTransactionFactory.h"

#include <mutex>
#include <utility>
#include "Platform/NeverDestroyed.h"

namespace velk::sdk {

namespace {

std::mutex& sharedFactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<EnrollmentTransactionFactory>& sharedFactory() {
    static auto& factory = platform::neverDestroyed(std::shared_ptr<EnrollmentTransactionFactory>());
    return factory;
}

}  // namespace

std::shared_ptr<EnrollmentTransactionFactory> EnrollmentTransactionFactory::shared() {
    std::lock_guard<std::mutex> guard(sharedFactoryMutex());
    // The pointer is copied while the lock is held, so the caller's factory stays alive even if
    // setShared replaces it right afterwards.
    return sharedFactory();
}

void EnrollmentTransactionFactory::setShared(std::shared_ptr<EnrollmentTransactionFactory> factory) {
    std::lock_guard<std::mutex> guard(sharedFactoryMutex());
    sharedFactory() = std::move(factory);
}

}  // namespace velk::sdk
