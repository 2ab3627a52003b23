#include "toolfacts/ToolFacts.h"

namespace tolvane {

const ToolFacts* ToolFacts::of(std::string_view tool) {
    const auto& table = all();
    const auto found = table.find(tool);
    return found == table.end() ? nullptr : &found->second;
}

std::vector<std::string> ToolFacts::askingTools() {
    std::vector<std::string> tools;
    for (const auto& [name, facts] : all())
        if (!facts.gateKeys.empty()) tools.push_back(name);
    return tools;
}

}  // namespace tolvane
