#pragma once
// The way text the user typed on the Mac reaches a device: the tools' own
// typing (in the device's typing turn, read back piece by piece), which
// the tools hand in once at start-up. An engine, which sits below the
// tools, types the Mac's text through here.
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class DeviceEngine;

namespace TolvaneTools {

using MacTyping = std::function<void(const std::string& text, const std::shared_ptr<DeviceEngine>& engine,
                                     const std::function<void()>& onTyped)>;

void setMacTyping(MacTyping typing);
// Types the text with the typing handed in; without one, with the engine's
// own type() followed by `onTyped`.
void typeFromMacRoute(const std::string& text, const std::shared_ptr<DeviceEngine>& engine,
                      const std::function<void()>& onTyped);

}  // namespace TolvaneTools
}  // namespace tolvane
