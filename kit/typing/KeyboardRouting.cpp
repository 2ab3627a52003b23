/*
 * Finds out by cast whether an engine takes composed text and which layout its route types with;
 * an engine without KeyboardRouting has no routed layout.
 */
#include "typing/KeyboardRouting.h"

#include "engine/DeviceEngine.h"
#include "devices/DeviceRecord.h"
#include "typing/KeyboardLayouts.h"

namespace tolvane::TolvaneTools {

bool takesComposedText(const DeviceEngine& engine) {
    if (engine.kind() == EngineKind::native) return true;
    if (const auto* routing = dynamic_cast<const KeyboardRouting*>(&engine))
        return routing->takesComposedText();
    return false;
}

std::optional<KeyboardLayout> routedLayout(DeviceEngine& engine) {
    auto* routing = dynamic_cast<KeyboardRouting*>(&engine);
    if (!routing || !routing->takesComposedText()) return std::nullopt;
    const auto route = routing->keyboardRoute();
    if (!route || !route->keys()) return std::nullopt;
    const auto& layout = route->keys()->layout;
    // From here on the shared memory saves no layout for this device, so only a route with keys
    // may get this far.
    KeyboardLayouts::shared().use(layout, engine.device().udid.text());
    return layout;
}

}  // namespace tolvane::TolvaneTools
