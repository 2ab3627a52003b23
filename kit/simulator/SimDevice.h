#pragma once
// One simulator device of the platform: its UDID, data folder and state, the
// services it offers, its displays and typed message connections to the
// services inside it. Holds the platform's device object and nothing else.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::priv {
class Device;
class XpcConnection;
}  // namespace tolvane::priv

namespace tolvane {

class SimDisplay;

class SimDevice {
public:
    explicit SimDevice(std::shared_ptr<priv::Device> object) : object_(std::move(object)) {}

    const std::shared_ptr<priv::Device>& object() const { return object_; }

    // These ask the platform directly; a platform exception reaches the
    // caller, who guards the call.
    std::string udid() const;
    std::filesystem::path dataFolder() const;
    std::uint64_t state() const;

    // The port of a named service. Throws TolvaneError "The simulator doesn't
    // offer <service>" (with the platform's description in parentheses).
    std::uint32_t lookUp(const std::string& service) const;

    // The displays with a framebuffer and screen callbacks: those of class 0
    // in port order, or, when there are none and class 1 is allowed, those of
    // class 1. Callers guard it with "find the simulator's screen".
    std::vector<std::shared_ptr<SimDisplay>> displays(bool allowingClassOne) const;

    // A connection to a service inside the simulator, not yet resumed; the
    // caller owns it. Throws "dlopen failed", "This macOS can't connect to
    // simulator services", the look-up's error, or "Couldn't connect to
    // <service> in the simulator".
    std::shared_ptr<priv::XpcConnection> connect(const std::string& service) const;

private:
    std::shared_ptr<priv::Device> object_;
};

}  // namespace tolvane
