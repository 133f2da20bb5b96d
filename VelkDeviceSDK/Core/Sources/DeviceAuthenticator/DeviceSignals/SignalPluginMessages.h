#pragma once

#include <string>

namespace velk::sdk::signalplugins {

// The texts of the error records. Each is the printed form of a genericError carrying the message, exactly as
// the org has always received it.
std::string collectionFailed();
std::string defaultHandlerNotImplemented();
std::string notYetInitialized();
std::string configurationNotFound();

}  // namespace velk::sdk::signalplugins
