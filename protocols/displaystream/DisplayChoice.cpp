/*
 * Picks the display to mirror from JSON descriptions. best filters the list through mirrorable,
 * scores what is left with rank and keeps the highest score. Nothing is stored between calls, and
 * the result points into the caller's JSON, which must outlive it.
 */
#include "protocols/displaystream/DisplayChoice.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"
#include "foundation/Text.h"

namespace tolvane::quellink::displaystream::choice {

std::string typeOf(const nlohmann::json& display) {
    const auto* value = jsonmember::find(display, "type");
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    // The JSON library sorts object keys, so the first key is the alphabetically lowest one.
    if (value->is_object() && !value->empty()) return value->begin().key();
    return {};
}

bool mirrorable(const nlohmann::json& display) {
    // Only a numeric side of zero or less excludes: [0, 1080] fails, while a missing size passes.
    if (const auto* size = jsonmember::find(display, "nativeSize"); size && size->is_array())
        for (const auto& side : *size)
            if (side.is_number() && side.get<double>() <= 0) return false;
    if (jsonmember::flag(display, "external") == true) return false;
    if (text::lowercased(jsonmember::text(display, "name").value_or("")).starts_with("external")) return false;
    const std::string type = text::lowercased(typeOf(display));
    for (const std::string_view never : {"external", "wireless", "virtual", "dfr"})
        if (type.find(never) != std::string::npos) return false;
    return true;
}

int rank(const nlohmann::json& display) {
    const bool active = jsonmember::flag(display, "active") == true;
    const auto backlight = jsonmember::text(display, "backlightState");
    // An active display without a backlight state still gets 3.
    if (active) return backlight == "off" ? 1 : 3;
    return backlight == "activeOn" || backlight == "activeDimmed" ? 2 : 0;
}

Choice best(const std::vector<const nlohmann::json*>& displays) {
    std::vector<const nlohmann::json*> candidates;
    for (const auto* display : displays)
        if (mirrorable(*display)) candidates.push_back(display);
    if (candidates.empty()) candidates = displays;
    Choice choice{nullptr, candidates.size()};
    std::pair<int, bool> bestKey{};
    for (const auto* display : candidates) {
        // Pairs compare rank first, so {3, false} beats {2, true}; primary decides only between
        // equal ranks.
        const std::pair<int, bool> key{rank(*display), jsonmember::flag(*display, "primary") == true};
        // The earlier display wins a tie.
        if (!choice.display || key > bestKey) {
            choice.display = display;
            bestKey = key;
        }
    }
    return choice;
}

}  // namespace tolvane::quellink::displaystream::choice
