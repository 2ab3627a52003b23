#include "engine/UIElementInfo.h"

#include "foundation/JsonDecoding.h"

namespace tolvane {

bool UIElementInfo::operator==(const UIElementInfo& other) const {
    return type == other.type && label == other.label && value == other.value && source == other.source &&
           frame.standardized() == other.frame.standardized();
}

std::size_t UIElementInfo::hashValue() const {
    const Rect r = frame.standardized();
    // Adding 0.0 turns -0 into 0, which compare equal.
    return hashFields(type, label, value, source, r.origin.x + 0.0, r.origin.y + 0.0, r.size.width + 0.0,
                      r.size.height + 0.0);
}

void to_json(nlohmann::json& j, const UIElementInfo& element) {
    j = nlohmann::json::object();
    j["type"] = element.type;
    j["label"] = element.label;
    if (element.value) j["value"] = *element.value;
    j["frame"] = element.frame;
    j["source"] = element.source;
}

void from_json(const nlohmann::json& j, UIElementInfo& element) {
    element.type = jsondecode::string(j, "type");
    element.label = jsondecode::string(j, "label");
    element.value = jsondecode::optionalString(j, "value");
    element.frame = jsondecode::member(j, "frame").get<Rect>();
    element.source = jsondecode::string(j, "source");
}

}  // namespace tolvane
