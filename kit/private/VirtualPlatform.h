#pragma once
// The simulator platform on Linux: the devices are the stand-in xcrun's
// simulators (read from its folder, without its lock), and everything a
// booted device offers (services, displays, framebuffers, input) is reached
// over the virtual device's socket in the device's runtime folder.
//
// A host without a piece of the platform is modelled by a rule in the
// stand-in's faults.json, {"missing": "<piece>"}, where the piece is one of
// "CoreSimulator" (the framework doesn't load), "SimServiceContext",
// "xpc_endpoint_create_mach_port_4sim", "xpc_connection_create_from_endpoint",
// "xpc_connection_enable_sim2host_4sim", "SimulatorKit" (it doesn't load)
// and "SimDeviceLegacyHIDClient", a framework path, class or method the
// accessibility translator asks for ("AXPTranslator", ...), or a service a
// booted device offers, which look-ups then don't find (a runtime without
// it). The stand-in itself ignores such rules.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "private/SimPlatform.h"

namespace tolvane::priv {

// Where the stand-in keeps its simulators: $TOLVANE_SIM_HOME when set and
// not empty, else $XDG_DATA_HOME/tolvane-standins/Simulators: outside the
// app's own folder, which a factory reset erases, as developer tools keep
// their simulators apart from the apps that use them.
std::filesystem::path virtualSimulatorHome();

// Every piece the faults.json in `home` names missing.
std::vector<std::string> missingPlatformPieces(const std::filesystem::path& home);

class VirtualAccessibilityTranslation;
class VirtualMachPorts;
class VirtualSimulatorKit;

class VirtualPlatform : public SimulatorPlatform {
  public:
    // Follows virtualSimulatorHome() as the environment changes.
    VirtualPlatform();
    // Always the simulators in `home`.
    explicit VirtualPlatform(std::filesystem::path home);
    ~VirtualPlatform() override;

    // The framework "loads" when the simulators' folder is there; `path`
    // names no file on Linux and is not looked at.
    bool loadFramework(const std::string& path) override;
    bool hasServiceContextClass() override;
    // The developer folder plays no part: the stand-in has one set of
    // simulators.
    std::shared_ptr<ServiceContext> sharedServiceContext(const std::string& developerDir,
                                                         std::optional<std::string>* error) override;
    const XpcSimFunctions* xpcSimFunctions() override;
    MachPorts& machPorts() override;
    SimulatorKit& simulatorKit() override;
    AccessibilityTranslation& accessibilityTranslation() override;

    std::filesystem::path home() const;
    // True when faults.json holds {"missing": piece}.
    bool isMissing(std::string_view piece) const;
    // Every piece faults.json names missing.
    std::vector<std::string> missingPieces() const;

  private:
    explicit VirtualPlatform(std::optional<std::filesystem::path> home);
    std::optional<std::filesystem::path> home_;
    // The functions with every combination of the three missing.
    std::array<XpcSimFunctions, 8> xpcFunctions_;
    std::unique_ptr<VirtualMachPorts> machPorts_;
    std::unique_ptr<VirtualSimulatorKit> simulatorKit_;
    std::mutex translationMutex_;
    // Made at the first ask, with the pieces missing at that moment.
    std::unique_ptr<VirtualAccessibilityTranslation> translation_;
};

}  // namespace tolvane::priv
