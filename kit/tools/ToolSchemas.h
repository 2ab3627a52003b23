#pragma once
// The argument schemas that recur across the agent tool table, each with the
// same content wherever it is used.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::TolvaneTools::Schemas {

// `device`: a name or UDID (the server adds its `target` alias).
nlohmann::json deviceSelector();
// A point coordinate in screen points.
nlohmann::json coordinate();
// `ref`: an element reference from the last listing ("e12").
nlohmann::json elementReference();
// `then`: the screen to answer with after the action. `tap` carries the
// long description; every other tool refers to it.
nlohmann::json screenAfter(bool longDescription = false);

// A string argument limited to `values`, in their order.
nlohmann::json oneOf(const std::vector<std::string>& values);

}  // namespace tolvane::TolvaneTools::Schemas
