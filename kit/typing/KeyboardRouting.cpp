#include "typing/KeyboardRouting.h"

#include "engine/DeviceEngine.h"

namespace tolvane::TolvaneTools {

bool takesComposedText(const DeviceEngine& engine) {
    if (engine.kind() == EngineKind::native) return true;
    if (const auto* routing = dynamic_cast<const KeyboardRouting*>(&engine))
        return routing->takesComposedText();
    return false;
}

}  // namespace tolvane::TolvaneTools
