/*
 * Checks the nesting of the raw text before parsing it, so a document over the limit is refused
 * before a value is built that would recurse that deep.
 */
#include "Authenticator/Utils/OutsideJSON.h"

namespace quarnel {

platform::json::Json parseOutsideJSON(std::string_view text) {
    if (!platform::json::nestingWithin(text, kMaximumOutsideJSONNesting)) {
        throw platform::json::DecodingError("JSON nested too deeply");
    }
    return platform::json::parse(text);
}

platform::json::Json parseOutsideJSON(const platform::Bytes& bytes) {
    return parseOutsideJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quarnel
