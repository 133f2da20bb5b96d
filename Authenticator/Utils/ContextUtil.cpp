/*
 * Finds the org of an enrollment by building the services it needs from one set of makers shared
 * by the process. The set starts as the standard one and install replaces it whole. The mutex
 * covers only copying or replacing the set; makers run on a copy after it is released, so a maker
 * may itself call current or install.
 */
#include "Authenticator/Utils/ContextUtil.h"

#include <mutex>
#include <utility>

namespace quarnel {

namespace {

std::mutex& makersMutex() {
    static std::mutex mutex;
    return mutex;
}

DefaultServiceMakers& installedMakers() {
    static DefaultServiceMakers makers = DefaultServiceMakers::standard();
    return makers;
}

}  // namespace

DefaultServiceMakers DefaultServiceMakers::standard() {
    // The two makers not set here stay empty, and callers test them before use.
    DefaultServiceMakers makers;
    makers.orgStorage = [] { return std::make_shared<OrgStorageManager>(); };
    makers.laContext = [] { return std::make_shared<platform::LAContext>(); };
    return makers;
}

DefaultServiceMakers DefaultServiceMakers::current() {
    std::lock_guard lock(makersMutex());
    return installedMakers();
}

// A set must fill orgStorage and laContext: they are called untested, and an empty std::function
// throws.
void DefaultServiceMakers::install(DefaultServiceMakers makers) {
    std::lock_guard lock(makersMutex());
    installedMakers() = std::move(makers);
}

std::shared_ptr<BiometricManagerProtocol> makeDefaultBiometricsManager() {
    const auto makers = DefaultServiceMakers::current();
    auto orgStorage = makers.orgStorage();
    auto wrapper = makers.devicesSDKWrapper ? makers.devicesSDKWrapper(std::move(orgStorage)) : nullptr;
    // Services left empty are the process's own.
    return BiometricsManager::make(makers.laContext(), std::move(wrapper), makers.biometricsServices);
}

std::optional<Org> ContextUtil::org(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) {
    const auto makers = DefaultServiceMakers::current();
    if (!makers.enrollmentManager) return std::nullopt;
    const auto enrollmentManager = makers.enrollmentManager(makeDefaultBiometricsManager());
    if (!enrollmentManager) return std::nullopt;
    const auto orgId = enrollmentManager->accountOrgId(enrollment);
    if (!orgId) return std::nullopt;
    return makers.orgStorage()->getOrg(*orgId);
}

}  // namespace quarnel
