/*
 * Splits the parameters of a post-logout redirect into the state and a JSON object of the rest,
 * and keeps both with the request for printing and archiving.
 */
#include "OidcClient/Core/VLKEndSessionResponse.h"

#include "OidcClient/Core/VLKDescribing.h"

namespace velk::oidc {

// The mapping call sets state_ through *this while additionalParameters_ is being initialised,
// which needs state_ to be declared, and so constructed, before it. With state "a" and x "1",
// state_ becomes "a" and x stays in the rest.
VLKEndSessionResponse::VLKEndSessionResponse(VLKEndSessionRequest request, const Json& parameters)
    : request_(std::move(request)),
      additionalParameters_(VLKFieldMappings::remainingParametersWithMap(fieldMap(), parameters, *this)) {}

const VLKFieldMap<VLKEndSessionResponse>& VLKEndSessionResponse::fieldMap() {
    static const VLKFieldMap<VLKEndSessionResponse> map = {
        {"state", {"_state", &VLKEndSessionResponse::state_}},
    };
    return map;
}

std::string VLKEndSessionResponse::description() const {
    return "<VLKEndSessionResponse: " + describing::identity(this) + ", state: \"" + describing::text(state_) +
           "\", additionalParameters: " + describing::json(additionalParameters_) +
           ", request: " + request_.description() + ">";
}

void VLKEndSessionResponse::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeObject("request", std::optional(request_));
    writer.encodeString("state", state_);
    writer.encodeJSON("additionalParameters", additionalParameters_);
}

std::optional<VLKEndSessionResponse> VLKEndSessionResponse::initWithCoder(const VLKArchiveReader& reader) {
    auto request = reader.decodeObject<VLKEndSessionRequest>("request");
    if (!request) return std::nullopt;
    // The empty object gives the field map nothing to assign; the archived values are set directly
    // afterwards.
    VLKEndSessionResponse response(std::move(*request), Json::object());
    response.state_ = reader.decodeString("state");
    // A missing entry becomes an empty object, never a JSON null.
    response.additionalParameters_ = reader.decodeJSONObject("additionalParameters").value_or(Json::object());
    return response;
}

}  // namespace velk::oidc
