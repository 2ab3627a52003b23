#include "flows/Flow.h"

#include "flows/FlowSchema.h"
#include "foundation/Overloaded.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

using nlohmann::json;

// What a tool step's title shows after the tool's name: the first telling
// argument, typed text only as its length.
std::optional<std::string> argumentSummary(const json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    static const char* const keys[] = {"text",        "field", "name",  "bundle_id", "url",      "button",
                                       "key",         "direction", "gesture", "orientation", "style", "language",
                                       "path",        "ref",   "seconds", "action",    "kind"};
    for (const char* key : keys) {
        const auto it = arguments.find(key);
        if (it == arguments.end() || it->is_array() || it->is_object()) continue;
        std::string shown = FlowSchema::valueText(*it);
        if (std::string_view(key) == "text" && (arguments.contains("field") || arguments.contains("ref"))) {
            if (shown.find("${") == std::string::npos)
                shown = "<" + std::to_string(text::graphemeCount(shown)) + " characters>";
            if (auto field = arguments.find("field"); field != arguments.end())
                return FlowSchema::valueText(*field) + " = " + shown;
        }
        return shown;
    }
    const auto x = arguments.find("x");
    const auto y = arguments.find("y");
    if (x != arguments.end() && y != arguments.end())
        return "(" + FlowSchema::valueText(*x) + ", " + FlowSchema::valueText(*y) + ")";
    return std::nullopt;
}

}  // namespace

FlowStep::FlowStep(Action action_, std::optional<std::string> label_, std::optional<double> timeout_, int retries_,
                   bool optional_, std::optional<int> line_)
    : action(std::move(action_)),
      label(std::move(label_)),
      timeout(timeout_),
      retries(retries_),
      optional(optional_),
      line(line_) {}

std::string FlowStep::kind() const {
    return std::visit(Overloaded{
                          [](const Tool& tool) { return tool.name; },
                          [](const Check& check) {
                              return std::string(check.absent ? "assert_not_visible" : "assert_visible");
                          },
                          [](const RepeatSteps&) { return std::string("repeat"); },
                          [](const Retry&) { return std::string("retry"); },
                          [](const RunFlow&) { return std::string("run_flow"); },
                      },
                      action);
}

std::string FlowStep::title() const {
    if (label && !label->empty()) return *label;
    return std::visit(Overloaded{
                          [&](const Tool& tool) {
                              if (tool.shorthand) return tool.name + " " + FlowSchema::valueText(*tool.shorthand);
                              auto summary = argumentSummary(tool.arguments);
                              return summary ? tool.name + " " + *summary : tool.name;
                          },
                          [&](const Check& check) { return kind() + " " + check.check.description(); },
                          [](const RepeatSteps& repeat) { return "repeat " + std::to_string(repeat.times) + "×"; },
                          [](const Retry& retry) { return "retry (" + std::to_string(retry.attempts) + " attempts)"; },
                          [](const RunFlow& run) { return "run_flow " + run.path; },
                      },
                      action);
}

}  // namespace tolvane
