/*
 * Each registration updates a name-keyed map and an ordered vector of JSON descriptions under one
 * lock, so readers never see one changed without the other. Readers get copies or a shared
 * pointer, never a reference into the guarded containers.
 */
#include "mcp/MCPServerTools.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mcp/MCPToolList.h"

namespace tolvane {

MCPServerTools::MCPServerTools() = default;
MCPServerTools::~MCPServerTools() = default;

void MCPServerTools::registerTool(const MCPTool& tool) {
    // The description is built outside the lock; only the two container
    // operations run under it.
    nlohmann::json description = tool.listedDescription();
    // Copies the tool, so the caller's object need not outlive this call.
    auto shared = std::make_shared<const MCPTool>(tool);
    lock_.around([&] {
        auto known = tools_.find(tool.name());
        if (known != tools_.end()) {
            // Overwriting in place keeps the order: with a, b, c listed, registering b again still
            // lists a, b, c.
            auto listed = std::find_if(listed_.begin(), listed_.end(),
                                       [&](const nlohmann::json& d) { return d.at("name") == tool.name(); });
            if (listed != listed_.end())
                *listed = std::move(description);
            else
                listed_.push_back(std::move(description));
            known->second = std::move(shared);
        } else {
            listed_.push_back(std::move(description));
            tools_.emplace(tool.name(), std::move(shared));
        }
    });
}

std::shared_ptr<const MCPTool> MCPServerTools::tool(std::string_view name) const {
    return lock_.around([&]() -> std::shared_ptr<const MCPTool> {
        // The map's std::less<> compares a string_view directly, without building a std::string.
        auto it = tools_.find(name);
        return it == tools_.end() ? nullptr : it->second;
    });
}

std::vector<std::string> MCPServerTools::toolNames() const {
    return lock_.around([&] {
        std::vector<std::string> names;
        names.reserve(listed_.size());
        // Names come from the descriptions because the map would give them sorted, not in
        // registration order.
        for (const auto& d : listed_) names.push_back(d.at("name").get<std::string>());
        return names;
    });
}

std::vector<nlohmann::json> MCPServerTools::listedTools() const {
    return lock_.around([&] { return listed_; });
}

MCPToolList MCPServerTools::toolList(const std::string& serverName, const std::string& version,
                                     const std::string& instructions) const {
    // listedTools() has released the lock by the time the list is built from its copy.
    return MCPToolList(serverName, version, instructions, listedTools());
}

}  // namespace tolvane
