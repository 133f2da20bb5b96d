/*
 * Reads an org's error answer from raw bytes into a model, and writes that model back as JSON or
 * as text for debugging. decode is the tolerant way in: it parses the body and passes it to
 * fromJson, turning a decoding failure at either step into no model. fromJson is the strict one
 * and throws. Absent members stay unset throughout, so neither output makes up a value for them.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIErrorModel.h"

#include <nlohmann/json.hpp>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"

namespace velk::sdk {

namespace json = platform::json;

ServerAPIErrorModel ServerAPIErrorModel::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) {
        throw json::DecodingError("error body: expected an object");
    }
    ServerAPIErrorModel model;
    if (auto code = json::optionalString(object, "errorCode")) {
        model.errorCode = ServerErrorCode::fromRawValue(*code);
    }
    model.errorSummary = json::optionalString(object, "errorSummary");
    model.errorLink = json::optionalString(object, "errorLink");
    model.errorId = json::optionalString(object, "errorId");
    model.status = json::optionalString(object, "status");
    // A missing list leaves errorCauses unset, while an empty one gives a list that is set but
    // empty; toJson keeps the two apart by writing nothing or [].
    if (auto causes = json::optionalArray(object, "errorCauses")) {
        std::vector<std::map<std::string, std::string>> list;
        for (std::size_t index = 0; index < causes->size(); ++index) {
            const auto& cause = (*causes)[index];
            // Locates the bad entry in error texts: a number under "reason" in the second cause is
            // reported against errorCauses[1].reason.
            const std::string path = "errorCauses[" + std::to_string(index) + "]";
            if (!cause.is_object()) {
                throw json::DecodingError(path + ": expected an object");
            }
            // The map sorts its keys, so toJson writes a cause in key order, not in the order the
            // server sent.
            std::map<std::string, std::string> entries;
            for (const auto& [key, value] : cause.items()) {
                entries.emplace(key, json::asString(value, path + "." + key));
            }
            list.push_back(std::move(entries));
        }
        model.errorCauses = std::move(list);
    }
    return model;
}

std::optional<ServerAPIErrorModel> ServerAPIErrorModel::decode(const std::optional<platform::Bytes>& body) {
    if (!body) {
        return std::nullopt;
    }
    auto parsed = json::tryParse(platform::stringFromBytes(*body));
    if (!parsed) {
        return std::nullopt;
    }
    // One member of the wrong kind costs the whole model, even the members that did read. The
    // exception stops here, so that validateResult can still report the failed status when the
    // error body is malformed.
    try {
        return fromJson(*parsed);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

nlohmann::ordered_json ServerAPIErrorModel::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (errorCode) object["errorCode"] = errorCode->rawValue();
    if (errorSummary) object["errorSummary"] = *errorSummary;
    if (errorLink) object["errorLink"] = *errorLink;
    if (errorId) object["errorId"] = *errorId;
    if (status) object["status"] = *status;
    if (errorCauses) {
        nlohmann::ordered_json causes = nlohmann::ordered_json::array();
        for (const auto& cause : *errorCauses) {
            nlohmann::ordered_json entries = nlohmann::ordered_json::object();
            for (const auto& [key, value] : cause) entries[key] = value;
            causes.push_back(std::move(entries));
        }
        object["errorCauses"] = std::move(causes);
    }
    return object;
}

std::string ServerAPIErrorModel::debugDescription() const {
    std::string members;
    auto add = [&members](const char* name, const std::string& rendered) {
        members += (members.empty() ? "" : ", ") + std::string(name) + ": " + rendered;
    };
    if (errorCode) add("errorCode", rendering::quoted(errorCode->rawValue()));
    if (errorSummary) add("errorSummary", rendering::quoted(*errorSummary));
    if (errorLink) add("errorLink", rendering::quoted(*errorLink));
    if (errorId) add("errorId", rendering::quoted(*errorId));
    if (status) add("status", rendering::quoted(*status));
    if (errorCauses) {
        std::string causes;
        for (const auto& cause : *errorCauses) {
            std::string entries;
            for (const auto& [key, value] : cause) {
                entries += (entries.empty() ? "" : ", ") + rendering::quoted(key) + ": " + rendering::quoted(value);
            }
            // A cause without entries is rendered as [:] to tell it from an empty list of causes,
            // which gives []. One cause holding a and b followed by an empty one reads [["a":
            // "b"], [:]].
            causes += (causes.empty() ? "[" : ", [") + (entries.empty() ? ":" : entries) + "]";
        }
        add("errorCauses", "[" + causes + "]");
    }
    return "ServerAPIErrorModel(" + members + ")";
}

}  // namespace velk::sdk
