#pragma once
// "set_language" (the device's language and region format written through
// lockdown's "com.apple.international", a language change waited out until
// the home screen has restarted), "privacy_usage" (which of a list of
// apps declare microphone and camera use) and "url_handler" (which app
// declares a URL scheme), both from the installation proxy.
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::requests {

// The text of a refused lockdown write of key = value: "the device doesn't
// take <key> <value> (it takes only the values it lists)" for the device's
// "SetProhibited", else "lockdown refused <key> <value>: <debug text>".
std::string setRefusal(const std::string& key, const std::string& value, const std::exception_ptr& failure);

// {"ApplicationType": "Any", "BundleIDs": [...], "ReturnAttributes": [...]}.
PlistDictionary privacyBrowseOptions(const std::vector<std::string>& bundleIds);
// {bundle id: {"camera": bool, "microphone": bool}} for each entry of a
// requested app, a later entry replacing an earlier one.
nlohmann::json privacyUsageJson(const std::vector<PropertyList>& entries,
                                const std::vector<std::string>& bundleIds);

// {"ApplicationType": "Any", "ReturnAttributes": [CFBundleIdentifier, CFBundleURLTypes]}.
PlistDictionary urlHandlerBrowseOptions();
// {"bundle_id": the first app among the entries whose CFBundleURLTypes
// list the scheme (schemes compare without regard to case), else null}.
nlohmann::json urlHandlerJson(const std::vector<PropertyList>& entries, const std::string& scheme);

// "set_language": the language object with "restarted".
quellink::Awaitable<nlohmann::json> setLanguage(const session::Tunnel& connection,
                                                const nlohmann::json& request);
// "privacy_usage": the privacy object; {} without asking the device when no
// bundle id is given.
quellink::Awaitable<nlohmann::json> privacyUsage(const session::Tunnel& connection,
                                                 const nlohmann::json& request);
// "url_handler" with "scheme": the url handler object.
quellink::Awaitable<nlohmann::json> urlHandler(const session::Tunnel& connection, const nlohmann::json& request);

}  // namespace tolvane::bridge::requests
