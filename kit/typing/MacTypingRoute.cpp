/*
 * Keeps one typing function for the process and sends the Mac's text through it, or straight to
 * the engine while none is set.
 */
#include "typing/MacTypingRoute.h"

#include "engine/DeviceEngine.h"
#include "foundation/Lock.h"

namespace tolvane::TolvaneTools {

namespace {

Protected<MacTyping>& macTyping() {
    static Protected<MacTyping> typing;
    return typing;
}

}  // namespace

void setMacTyping(MacTyping typing) { macTyping().set(std::move(typing)); }

void typeFromMacRoute(const std::string& text, const std::shared_ptr<DeviceEngine>& engine,
                      const std::function<void()>& onTyped) {
    const auto typing = macTyping().get();
    // Calling onTyped is left to the typing handed in; below, a throwing type() skips it.
    if (typing) return typing(text, engine, onTyped);
    engine->type(text);
    if (onTyped) onTyped();
}

}  // namespace tolvane::TolvaneTools
