#pragma once
// The seam between device answers (property lists) and the engine (JSON):
// json::fromPlist passes a device's answer on without knowing its shape,
// json::dict builds the dictionaries that requests to device services carry.
//
//   reply["displays"] = json::fromPlist(answer);
//   auto request = json::dict({{"Command", "GetDisplays"}, {"Index", 0}});
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/plist/PropertyList.h"

namespace tolvane::bridge::json {

// Every kind recursively: dictionaries as objects (keys sorted), data as
// {"$bytes": <count>}, dates as "2024-03-05T07:08:09.5Z", non-finite reals
// as null, integers as unsigned numbers unless negative, UIDs as numbers.
nlohmann::json fromPlist(const PropertyList& value);

// A dictionary of the pairs in order; a key that comes again replaces the
// earlier value in the earlier place.
PlistDictionary dict(std::vector<std::pair<std::string, PropertyList>> pairs);

}  // namespace tolvane::bridge::json
