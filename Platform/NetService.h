#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A service published for DNS service discovery through Avahi (its D-Bus interface on the system bus).
// Publishing runs on a queue of its own, so the caller never waits on the bus; when Avahi does not answer,
// the failure is logged (SystemLog, category "netservice") and the service simply stays unpublished.
// Destroying the object withdraws the service.
class NetService {
public:
    // An empty domain is the default one; no name is the host's own name.
    [[nodiscard]] static std::unique_ptr<NetService> publish(std::string domain, std::string type,
                                                             std::optional<std::string> name, std::uint16_t port);
    ~NetService();
    NetService(const NetService&) = delete;
    NetService& operator=(const NetService&) = delete;

    struct State;

private:
    explicit NetService(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform
