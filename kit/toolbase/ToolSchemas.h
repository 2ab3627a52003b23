#pragma once
// The argument schemas that recur across the agent tool table, each with the
// same content wherever it is used, and the small builders the table's
// entries are written with.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

// A row with what agents read of it: its description, its arguments besides
// the device selector (name to schema), and the required ones in order.
ToolRow describe(ToolRow row, std::string description, nlohmann::json arguments = nlohmann::json::object(),
                 const std::vector<std::string>& required = {});

namespace Schemas {

// `device`: a name or UDID (the server adds its `target` alias).
nlohmann::json deviceSelector();
// A point coordinate in screen points, described.
nlohmann::json coordinate(std::string_view description = {});
// x and y of a point on the screen, in points from its top left corner;
// `what` names the point ("The tap point", "The swipe's start").
nlohmann::json pointX(std::string_view what);
nlohmann::json pointY(std::string_view what);
// Exactly four coordinates: a box or a rectangle of the screen.
nlohmann::json rectangle();
// `ref`: an element reference from the last listing ("e12"), described.
nlohmann::json elementReference(std::string_view description = {});
// `then`: the screen to answer with after the action. `tap` carries the
// long description; every other tool refers to it.
nlohmann::json screenAfter(bool longDescription = false);

// Plain schemas of one JSON type; an empty description is left out.
nlohmann::json text(std::string_view description = {});
nlohmann::json boolean(std::string_view description = {});
// Numbers between two bounds, both included. Whole bounds are written as
// integers.
nlohmann::json number(double minimum, double maximum, std::string_view description = {});
nlohmann::json integer(long minimum, long maximum, std::string_view description = {});
// A string argument limited to `values`, in their order.
nlohmann::json oneOf(const std::vector<std::string>& values, std::string_view description = {});
// A string argument that must match `pattern`.
nlohmann::json matching(std::string_view pattern, std::string_view description = {});

// `schema` with its description.
nlohmann::json described(nlohmann::json schema, std::string_view description);

}  // namespace Schemas
}  // namespace tolvane::TolvaneTools
