/*
 * Assembles a device profile in two stages: the collector reads the signals and the application's
 * fields are added, then each flow adds its identifiers or key material. The two enrollment flows
 * use the default signal set, while a transaction uses the names given at construction. An
 * exception from making a key or its token is logged and the profile goes on without that part, so
 * the signals already gathered are not lost.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/VelkDeviceModelBuilder.h"

#include <exception>
#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkEnvironment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTPayload.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/BasicSignalsHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/Linux/VelkUnmanagedDeviceSignals.h"

namespace velk::sdk {

// The generators copy the logger parameter before logger_ moves it away. Members are initialised
// in the order of their declaration, so logger_ must stay declared after both. The clock is kept
// as a reference and must outlive the builder.
VelkDeviceModelBuilder::VelkDeviceModelBuilder(
    std::string orgHost, std::shared_ptr<ApplicationConfig> applicationConfig,
    std::vector<std::string> requestedSignals, std::optional<DeviceSignals> customSignals,
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager, std::shared_ptr<VelkJWTGenerator> jwtGenerator,
    std::shared_ptr<VelkJWKGenerator> jwkGenerator, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
    DeviceSignalSources sources, const platform::Clock& clock)
    : orgHost_(std::move(orgHost)),
      applicationConfig_(std::move(applicationConfig)),
      requestedSignals_(std::move(requestedSignals)),
      customSignals_(std::move(customSignals)),
      cryptoManager_(std::move(cryptoManager)),
      jwtGenerator_(jwtGenerator ? std::move(jwtGenerator) : std::make_shared<VelkJWTGenerator>(logger)),
      jwkGenerator_(jwkGenerator ? std::move(jwkGenerator) : std::make_shared<VelkJWKGenerator>(logger)),
      logger_(std::move(logger)),
      sources_(std::move(sources)),
      clock_(clock) {}

const RequestableSignals& VelkDeviceModelBuilder::defaultSignals() {
    // Built once on first use; the language makes this initialisation thread-safe, and the set is
    // constant afterwards.
    static const RequestableSignals signals = [] {
        auto all = allRequestableSignals();
        all.erase(RequestableSignal::diskEncryptionType);
        return all;
    }();
    return signals;
}

DeviceSignalsModel VelkDeviceModelBuilder::buildForCreateEnrollment(const std::string& clientInstanceKeyTag) {
    VELK_LOG_INFO(logger_, kLogEventName, "Building device model for new enrollment");
    // The signals come first and the key second: addJWKPart only adds to a finished profile, so
    // when the key fails the profile is returned without clientInstanceKey.
    auto profile = buildDeviceModel(defaultSignals());
    addJWKPart(profile, clientInstanceKeyTag);
    return profile;
}

DeviceSignalsModel VelkDeviceModelBuilder::buildForUpdateEnrollment(const VelkDeviceEnrollment& deviceEnrollment) {
    VELK_LOG_INFO(logger_, kLogEventName, "Building device model for update enrollment");
    auto profile = buildDeviceModel(defaultSignals());
    addJWTPart(profile, deviceEnrollment);
    return profile;
}

DeviceSignalsModel VelkDeviceModelBuilder::buildForVerifyTransaction(const std::string& deviceEnrollmentId,
                                                                     const std::string& clientInstanceKey) {
    VELK_LOG_INFO(logger_, kLogEventName, "Building device model for verify flow");
    RequestableSignals signals;
    // A name that is not known yields no signal and is skipped. If none is known the set is empty,
    // yet the identifiers below are still filled in.
    for (const auto& name : requestedSignals_) {
        if (auto signal = requestableSignalFromString(name)) signals.insert(*signal);
    }
    auto profile = buildDeviceModel(signals);
    profile.id = deviceEnrollmentId;
    // The clientInstanceKey argument ends up in clientInstanceId, not in the clientInstanceKey
    // field that addJWKPart fills.
    profile.clientInstanceId = clientInstanceKey;
    return profile;
}

// The application's fields are assigned after the collector has run, so for a requested field the
// application's value is the final one.
DeviceSignalsModel VelkDeviceModelBuilder::buildDeviceModel(const RequestableSignals& requestedSignals) {
    auto profile = retrieveDeviceSignals(customSignals_, requestedSignals);
    const auto& application = applicationConfig_->applicationInfo();
    if (requestedSignals.contains(RequestableSignal::clientInstanceBundleId)) {
        profile.clientInstanceBundleId = application.applicationName;
    }
    if (requestedSignals.contains(RequestableSignal::clientInstanceVersion)) {
        profile.clientInstanceVersion = application.applicationVersion;
    }
    if (requestedSignals.contains(RequestableSignal::clientInstanceDeviceSdkVersion)) {
        profile.clientInstanceDeviceSdkVersion = kDeviceSdkVersion;
    }
    return profile;
}

// The identifiers and the attestation object are set before the key is looked up, so they are
// present even when no JWT can be made; deviceAttestation may then be an empty object, but is not
// absent.
void VelkDeviceModelBuilder::addJWTPart(DeviceSignalsModel& to, const VelkDeviceEnrollment& deviceEnrollment) {
    to.id = deviceEnrollment.id();
    to.clientInstanceId = deviceEnrollment.clientInstanceId();
    if (!to.deviceAttestation) to.deviceAttestation = DeviceSignalsModel::JSONObject{};

    const VelkJWTPayload payload(deviceEnrollment.clientInstanceId(), orgHost_, deviceEnrollment.id(), clock_);
    const auto& keyTag = deviceEnrollment.clientInstanceKeyTag();
    const auto privateKey =
        cryptoManager_->get(CryptoKeyType::privateKey, keyTag, std::make_shared<platform::LAContext>());
    // An empty result has to end the work here, because the generator below dereferences the key.
    if (!privateKey) {
        VELK_LOG_ERROR(logger_, kLogEventName, "Failed to build client instance key JWT");
        return;
    }
    try {
        // Replaces only this one entry, so other attestation entries that the signals already hold
        // stay.
        to.deviceAttestation->insert_or_assign(kClientInstanceKeyAttestation,
                                               jwtGenerator_->generate("", keyTag, payload, *privateKey));
    } catch (const std::exception&) {
        VELK_LOG_ERROR(logger_, kLogEventName, "Failed to build client instance key JWT");
    }
}

// Makes a new key under the tag and puts its public half into the profile as a JWK. The
// availability check behind the "velk:kpr" label is the same one passed to the key generation;
// change both together, or the label no longer describes the key.
void VelkDeviceModelBuilder::addJWKPart(DeviceSignalsModel& to, const std::string& clientIntanceKeyTag) {
    const bool secureHardware = VelkEnvironment::isSecureEnclaveAvailable(std::make_shared<platform::LAContext>());
    const VelkJWK additionalMembers{{"velk:kpr", secureHardware ? "HARDWARE" : "SOFTWARE"}};
    try {
        const auto publicKey =
            cryptoManager_->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, clientIntanceKeyTag,
                                     VelkEnvironment::isSecureEnclaveAvailable(std::make_shared<platform::LAContext>()),
                                     /*useBiometrics=*/false, /*isAccessibleOnOtherDevice=*/false, std::nullopt);
        auto jwk = jwkGenerator_->generate(publicKey, clientIntanceKeyTag, additionalMembers);
        // The generator can also fail by handing back an empty JWK. That is logged like an
        // exception, and clientInstanceKey stays as it was.
        if (jwk.empty()) {
            VELK_LOG_ERROR(logger_, kLogEventName, "Failed to build client instance key JWK");
            return;
        }
        to.clientInstanceKey = std::move(jwk);
    } catch (const std::exception&) {
        VELK_LOG_ERROR(logger_, kLogEventName, "Failed to build client instance key JWK");
    }
}

DeviceSignalsModel VelkDeviceModelBuilder::retrieveDeviceSignals(
    const std::optional<DeviceSignals>& customDeviceSignals, const RequestableSignals& requestedSignals) {
    VELK_LOG_INFO(logger_, kLogEventName, "Retrieving device signals");
    // The helper and its LAContext are made anew for each call, over the sources fixed at
    // construction.
    const BasicSignalsHelper helper(sources_.deviceInfo, sources_.passwordProbe,
                                    std::make_shared<platform::LAContext>());
    return VelkUnmanagedDeviceSignals::retrieveDeviceSignals(requestedSignals, customDeviceSignals, logger_, helper);
}

}  // namespace velk::sdk
