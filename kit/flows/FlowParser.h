#pragma once
// Reading flow files into documents of plain values.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "flows/FlowDocument.h"

namespace tolvane {

struct FlowParser {
    // Reads one YAML document (YAML 1.1 through libyaml) into values and the
    // line of every value. Plain scalars are typed by a fixed rule set: only
    // true/True/TRUE and false/False/FALSE are Booleans (yes, on and off are
    // texts), dates are texts, and a number stands only when its own text is
    // exactly the scalar's (3.0, 007 and 1e3 stay texts). Throws
    // FlowProblems holding exactly one problem.
    static FlowDocument readYAML(std::string_view text, const std::string& name);

    // The integer or double a scalar typed as a number stands for, or
    // nothing when the number's text is not exactly the scalar's.
    static std::optional<nlohmann::json> numberValue(std::string_view text);
};

}  // namespace tolvane
