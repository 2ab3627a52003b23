/*
 * Answers what the simulator platform offers, mostly by checking names against the rules in
 * faults.json. Those checks go through isMissing, which reads the file again, so an edit counts
 * from the next ask; the accessibility translator instead keeps the names it was built with. The
 * table of XPC functions is filled once by the constructor, and a query only picks an entry from
 * it. Port numbers come from the process-wide PortTable, which links endpoints and connections to
 * a device's service.
 */
#include "private/VirtualPlatform.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "private/VirtualConnection.h"
#include "private/VirtualDeviceSet.h"
#include "private/VirtualLegacyHID.h"
#include "private/VirtualPorts.h"

namespace tolvane::priv {

namespace fs = std::filesystem;

namespace {

class VirtualServiceContext : public ServiceContext {
  public:
    explicit VirtualServiceContext(fs::path home) : home_(std::move(home)) {}
    std::shared_ptr<DeviceSet> defaultDeviceSet(std::optional<std::string>*) override {
        return std::make_shared<VirtualDeviceSet>(home_);
    }

  private:
    fs::path home_;
};

// The three functions' names, in the order of the bits of the table's index
// that leave them out.
constexpr const char* endpointFunction = "xpc_endpoint_create_mach_port_4sim";
constexpr const char* connectionFunction = "xpc_connection_create_from_endpoint";
constexpr const char* enableFunction = "xpc_connection_enable_sim2host_4sim";

// Builds one entry of the table: a set bit leaves its function as XpcSimFunctions starts it. With
// missing = 5 (binary 101) the first and third are left out and only connectionCreateFromEndpoint
// is assigned.
XpcSimFunctions xpcFunctionsWithout(unsigned missing) {
    XpcSimFunctions functions;
    if (!(missing & 1)) {
        functions.endpointCreateMachPort4Sim = [](std::uint32_t port, int) -> std::shared_ptr<XpcEndpoint> {
            // The number is this process's own, not the device's. find returns a copy of the
            // target, so an endpoint made here still works after the port is removed.
            auto target = PortTable::shared().find(port);
            if (!target) return nullptr;
            return std::make_shared<VirtualEndpoint>(*target);
        };
    }
    if (!(missing & 2)) {
        functions.connectionCreateFromEndpoint =
            [](std::shared_ptr<XpcEndpoint> endpoint) -> std::shared_ptr<XpcConnection> {
            // A null endpoint ends in null too, since dynamic_cast passes null through. The
            // connection is returned without a call to open, which is left to its user.
            auto* virtualEndpoint = dynamic_cast<VirtualEndpoint*>(endpoint.get());
            if (!virtualEndpoint) return nullptr;
            return std::make_shared<VirtualConnection>(virtualEndpoint->target);
        };
    }
    // Connections here cross no boundary that needs opening.
    if (!(missing & 4)) functions.connectionEnableSim2Host4Sim = [](XpcConnection&) {};
    return functions;
}

}  // namespace

fs::path virtualSimulatorHome() {
    if (const char* chosen = std::getenv("TOLVANE_SIM_HOME"); chosen && *chosen) return chosen;
    return paths::applicationSupport() / "tolvane-standins" / "Simulators";
}

VirtualPlatform::VirtualPlatform() : VirtualPlatform(std::optional<fs::path>()) {}

// The explicit optional selects the private constructor; passing the bare path would select this
// constructor again and delegate to itself without end.
VirtualPlatform::VirtualPlatform(fs::path home) : VirtualPlatform(std::optional<fs::path>(std::move(home))) {}

// An empty home makes home() work out the folder at each ask. The predicate holds this, so the kit
// depends on the platform staying at its address, which ownership by the platform ensures.
VirtualPlatform::VirtualPlatform(std::optional<fs::path> home)
    : home_(std::move(home)),
      machPorts_(std::make_unique<VirtualMachPorts>()),
      simulatorKit_(std::make_unique<VirtualSimulatorKit>(
          [this](std::string_view piece) { return isMissing(piece); })) {
    // The index is the mask of missing functions, so xpcSimFunctions can use its own mask as the
    // index; the bits in both places must agree.
    for (unsigned missing = 0; missing < xpcFunctions_.size(); ++missing)
        xpcFunctions_[missing] = xpcFunctionsWithout(missing);
}

// Defined here because unique_ptr needs complete types to delete, and the header only declares
// these classes.
VirtualPlatform::~VirtualPlatform() = default;

fs::path VirtualPlatform::home() const {
    return home_ ? *home_ : virtualSimulatorHome();
}

std::vector<std::string> missingPlatformPieces(const fs::path& home) {
    std::vector<std::string> pieces;
    auto contents = paths::readContents(home / "faults.json");
    if (!contents) return pieces;
    auto rules = readJson(*contents);
    if (!rules.is_array()) return pieces;
    for (const auto& rule : rules) {
        // Rules of other shapes are passed over one by one: [{"missing": "SimulatorKit"},
        // {"missing": 3}, 7] yields just "SimulatorKit".
        if (!rule.is_object()) continue;
        auto missing = rule.find("missing");
        if (missing != rule.end() && missing->is_string()) pieces.push_back(missing->get<std::string>());
    }
    return pieces;
}

std::vector<std::string> VirtualPlatform::missingPieces() const { return missingPlatformPieces(home()); }

bool VirtualPlatform::isMissing(std::string_view piece) const {
    auto pieces = missingPieces();
    return std::find(pieces.begin(), pieces.end(), piece) != pieces.end();
}

bool VirtualPlatform::loadFramework(const std::string&) {
    return !isMissing("CoreSimulator");
}

bool VirtualPlatform::hasServiceContextClass() {
    return !isMissing("SimServiceContext");
}

std::shared_ptr<ServiceContext> VirtualPlatform::sharedServiceContext(const std::string&,
                                                                      std::optional<std::string>*) {
    return std::make_shared<VirtualServiceContext>(home());
}

const XpcSimFunctions* VirtualPlatform::xpcSimFunctions() {
    // With only the enable function missing the mask is 4. The pointer leads into a member array
    // that doesn't change after construction, so a later edit of faults.json selects another entry
    // and leaves this one as it was.
    const unsigned missing = (isMissing(endpointFunction) ? 1u : 0u) |
                             (isMissing(connectionFunction) ? 2u : 0u) |
                             (isMissing(enableFunction) ? 4u : 0u);
    return &xpcFunctions_[missing];
}

MachPorts& VirtualPlatform::machPorts() {
    return *machPorts_;
}

SimulatorKit& VirtualPlatform::simulatorKit() {
    return *simulatorKit_;
}

AccessibilityTranslation& VirtualPlatform::accessibilityTranslation() {
    // The lock lets just one of several first callers build the translator. It is never replaced,
    // so the reference stays good for the platform's life after the lock is gone.
    std::lock_guard guard(translationMutex_);
    if (!translation_) {
        VirtualAccessibilityTranslation::Options options;
        for (auto& piece : missingPieces()) options.missing.insert(std::move(piece));
        translation_ = std::make_unique<VirtualAccessibilityTranslation>(std::move(options));
    }
    return *translation_;
}

}  // namespace tolvane::priv
