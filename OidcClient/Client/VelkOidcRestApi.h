#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OidcClient/Client/VelkNetworkRequestCustomizationDelegate.h"
#include "OidcClient/Client/VelkOidcError.h"
#include "Platform/HttpTypes.h"
#include "Platform/Json.h"
#include "Platform/Url.h"

namespace velk::oidc {

// The HTTP layer of the client's own requests (the discovery document, introspection, revocation, user info).
// Exactly one of the two callbacks runs, once, on the main queue.
class VelkOidcHttpApiProtocol {
public:
    // The JSON object of a 2xx answer; none when the body is empty, not JSON or not an object.
    using OnSuccess = std::function<void(std::optional<platform::json::Json> object)>;
    // The api case: the transport error's description (and the error as underlying error), or the status text of
    // an answer outside 200-299.
    using OnError = std::function<void(VelkOidcError error)>;

    virtual ~VelkOidcHttpApiProtocol() = default;

    // Held weakly.
    [[nodiscard]] virtual std::shared_ptr<VelkNetworkRequestCustomizationDelegate> requestCustomizationDelegate()
        const = 0;
    virtual void setRequestCustomizationDelegate(
        const std::shared_ptr<VelkNetworkRequestCustomizationDelegate>& delegate) = 0;

    // Offers the request to the delegate, sends what it answers (or the request unchanged) on the core's shared
    // session, and hands the delegate the answer before the result.
    virtual void perform(platform::HttpRequest request, OnSuccess onSuccess, OnError onError) = 0;

    // The body text's UTF-8 bytes; no text sends no body.
    void post(const platform::Url& url, const std::optional<platform::HttpHeaders>& headers,
              const std::optional<std::string>& body, OnSuccess onSuccess, OnError onError);
    void get(const platform::Url& url, const std::optional<platform::HttpHeaders>& headers, OnSuccess onSuccess,
             OnError onError);
    // A request with a 60 s time-out. Given headers replace the request's fields; then the client's User-Agent is
    // added (appended to a given field of that name).
    [[nodiscard]] static platform::HttpRequest makeRequest(const platform::Url& url, const std::string& method,
                                                           const std::optional<platform::HttpHeaders>& headers,
                                                           const std::optional<platform::Bytes>& body);
};

class VelkOidcRestApi : public VelkOidcHttpApiProtocol {
public:
    VelkOidcRestApi() = default;

    [[nodiscard]] std::shared_ptr<VelkNetworkRequestCustomizationDelegate> requestCustomizationDelegate()
        const override;
    void setRequestCustomizationDelegate(
        const std::shared_ptr<VelkNetworkRequestCustomizationDelegate>& delegate) override;

    void perform(platform::HttpRequest request, OnSuccess onSuccess, OnError onError) override;

private:
    // Read when a request starts and again when its answer arrives, on the session's queue; kept by the
    // exchange, so an answer that outlives this object still reaches the delegate of the moment.
    struct DelegateSlot {
        std::mutex mutex;
        std::weak_ptr<VelkNetworkRequestCustomizationDelegate> delegate;  // guarded by mutex
        std::shared_ptr<VelkNetworkRequestCustomizationDelegate> get() {
            std::lock_guard hold(mutex);
            return delegate.lock();
        }
    };
    const std::shared_ptr<DelegateSlot> delegate_ = std::make_shared<DelegateSlot>();
};

}  // namespace velk::oidc
