#pragma once
// Runs prepared flows against a device.
#include <string>
#include <string_view>

namespace tolvane {

class FlowRunner {
public:
    // A flow's name as a folder or file name: lower case, every run of
    // characters other than letters, marks, digits, "-", "_" and "." made
    // one "-", at most 80 characters; "flow" when nothing is left.
    static std::string slug(std::string_view name);
};

}  // namespace tolvane
