#pragma once
// A flow file as a tree of plain values before the flow parser walks it.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane {

struct FlowDocument {
    // A map with text keys, a list, a text, a 64-bit integer, a double, a
    // Boolean or null.
    nlohmann::json root;
    std::string name;  // the file's name as problems show it
    // From a value's path ("" for the root, "/steps/0/tap") to the line,
    // counted from 1, on which the value starts; empty for JSON files.
    std::map<std::string, int> lines;

    bool operator==(const FlowDocument&) const = default;
};

}  // namespace tolvane
