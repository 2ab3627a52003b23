#pragma once
// A value deep in a property list an answer holds, read as one word for a
// table of expected answers.
#include <istream>
#include <sstream>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::testing {

// The value at a path of dictionary keys and array indexes ("Diagnostics/
// MobileGestalt/Status", "1/0/bundleIdentifier"), as one word: a text
// itself, a number or boolean written out, "(N entries)" for a dictionary
// or an array, "(missing)" when the path leads nowhere.
inline std::string plistWordAt(const PropertyList& value, const std::string& path) {
    const PropertyList* at = &value;
    std::istringstream parts(path);
    for (std::string part; at && std::getline(parts, part, '/');) {
        if (const auto* dictionary = at->dictionary()) {
            at = dictionary->find(part);
        } else if (const auto* array = at->array()) {
            const auto index = std::stoul(part);
            at = index < array->size() ? &(*array)[index] : nullptr;
        } else {
            at = nullptr;
        }
    }
    if (!at) return "(missing)";
    if (const auto* text = at->string()) return *text;
    if (const auto number = at->int64()) return std::to_string(*number);
    if (const auto* flag = at->boolean()) return *flag ? "true" : "false";
    return "(" + std::to_string(at->dictionary() ? at->dictionary()->size() : at->array() ? at->array()->size() : 0) +
           " entries)";
}

}  // namespace tolvane::testing
