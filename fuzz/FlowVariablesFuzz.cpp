// Expands texts with references against flow variables that may refer to
// each other: nothing but an Undefined or a Cycle may come out of it, a text
// with no "$" comes back as it was, and the names found are variable names.
#include <nlohmann/json.hpp>

#include "flows/FlowVariables.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string_view input = fuzz::text(data, size);
    // The first two lines are the flow variables A and B, the rest the text.
    const std::size_t first = input.find('\n');
    const std::size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
    FlowVariables variables;
    variables.environment = {{"HOME", "/home/fuzz"}, {"DOLLAR", "${A}"}};
    variables.builtIn = {{"FLOW_DIR", "/flows"}};
    std::string_view text = input;
    if (second != std::string_view::npos) {
        variables.defaults = {{"A", std::string(input.substr(0, first))},
                              {"B", std::string(input.substr(first + 1, second - first - 1))}};
        text = input.substr(second + 1);
    }
    try {
        const std::string out = variables.expand(text);
        if (text.find('$') == std::string_view::npos) fuzz::check(out == text, "a text without $ stays as it is");
    } catch (const FlowVariables::Undefined& e) {
        fuzz::check(!e.names.empty(), "an undefined error names a variable");
        for (const auto& name : e.names) fuzz::check(FlowVariables::isName(name), "undefined names are names");
    } catch (const FlowVariables::Cycle& e) {
        fuzz::check(e.name == "A" || e.name == "B", "only flow variables make cycles");
    }
    for (const auto& name : FlowVariables::names(nlohmann::json(std::string(text))))
        fuzz::check(FlowVariables::isName(name), "names found are names");
    (void)variables.secretValues({"A", "B", "HOME"});
    return 0;
}
