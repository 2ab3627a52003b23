#include "mcp/MCPTool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tolvane {

namespace {

// Says in the schema what the server does anyway: an object schema that
// lists its properties takes no others (unless it says otherwise), at every
// depth.
void closeObjects(nlohmann::json& schema) {
    if (!schema.is_object()) return;
    if (const auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
        if (!schema.contains("additionalProperties")) schema["additionalProperties"] = false;
        for (auto& property : *properties) closeObjects(property);
    }
    if (const auto items = schema.find("items"); items != schema.end()) closeObjects(*items);
}

}  // namespace

MCPTool::MCPTool(std::string name, std::string description, const nlohmann::json& properties,
                 const std::vector<std::string>& required, std::set<std::string> secretArguments, bool privateResult,
                 Handler handler, Check check, InnerCalls innerCalls)
    : name_(std::move(name)),
      description_(std::move(description)),
      secretArguments_(std::move(secretArguments)),
      privateResult_(privateResult),
      handler_(std::move(handler)),
      check_(std::move(check)),
      innerCalls_(std::move(innerCalls)) {
    nlohmann::json props = properties.is_object() ? properties : nlohmann::json::object();
    std::vector<std::string> stillRequired = required;

    auto device = props.find("device");
    if (device != props.end() && device->is_object()) {
        acceptsDeviceSelector_ = true;
        requiresDevice_ = std::find(required.begin(), required.end(), "device") != required.end();
        nlohmann::json target = *device;
        if (requiresDevice_) {
            target["description"] = targetDescription;
            if (!device->contains("description")) (*device)["description"] = requiredDeviceDescription;
        } else {
            // An optional selector may be sent empty, meaning "the session's
            // device"; anything else must name one.
            (*device)["pattern"] = optionalDevicePattern;
            if (!device->contains("description")) (*device)["description"] = optionalDeviceDescription;
            target["description"] = optionalTargetDescription;
        }
        props["target"] = std::move(target);
        // The dispatcher enforces "device or target"; the schema can't say it.
        std::erase(stillRequired, "device");
    }

    nlohmann::json schema = {{"type", "object"}, {"properties", props}};
    closeObjects(schema);
    if (requiresDevice_ && props.size() == 2) schema["minProperties"] = 1;
    if (!stillRequired.empty()) schema["required"] = stillRequired;
    inputSchema_ = std::make_shared<const nlohmann::json>(std::move(schema));

    nlohmann::json wire = nlohmann::json::object();
    try {
        // Through text and back, as MCP will send it: what JSON can't hold
        // fails here rather than on the wire.
        wire = nlohmann::json::parse(writeJson(*inputSchema_));
        if (!wire.is_object()) wire = nlohmann::json::object();
    } catch (const std::exception&) {
        wire = nlohmann::json::object();
    }
    wireSchema_ = std::make_shared<const nlohmann::json>(std::move(wire));
}

nlohmann::json MCPTool::listedDescription() const {
    return {{"name", name_}, {"description", description_}, {"inputSchema", *wireSchema_}};
}

}  // namespace tolvane
