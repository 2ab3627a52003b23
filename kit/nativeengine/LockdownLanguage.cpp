#include "nativeengine/LockdownLanguage.h"

#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"

namespace tolvane {

LockdownLanguage LockdownLanguage::fromJson(const nlohmann::json& json) {
    LockdownLanguage read;
    if (!json.is_object()) return read;
    read.language = jsonmember::text(json, "language");
    read.locale = jsonmember::text(json, "locale");
    read.languages = jsonmember::texts(json, "languages");
    read.locales = jsonmember::texts(json, "locales");
    if (const auto restarted = jsonmember::flag(json, "restarted")) read.restarted = *restarted;
    return read;
}

}  // namespace tolvane
