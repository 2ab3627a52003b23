#pragma once
// The state behind the sheet that pairs an Apple TV with this computer: the
// user picks one of the TVs that wait to be paired, types the code the TV
// shows, and the owner hears of a pairing that succeeded. Main thread only.
//
// This build has no pairing run (Xcode's pairing tool driven through a
// terminal of its own): pair() readies the code entry for the chosen TV, and
// whoever completes a pairing calls onPaired.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace tolvane {

class DeviceRegistry;
struct DeviceRecord;

class AppleTVPairingModel {
public:
    // Choosing a TV; entering the code the named TV shows; a failure.
    struct Choosing {
        bool operator==(const Choosing&) const = default;
    };
    struct Code {
        std::string name;
        bool operator==(const Code&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    using Step = std::variant<Choosing, Code, Failed>;

    // The TV of the latest attempt.
    struct Target {
        std::string udid;
        std::string identifier;  // CoreDevice's
        std::string name;
        bool operator==(const Target&) const = default;
    };

    // Starts at choosing a TV.
    explicit AppleTVPairingModel(std::shared_ptr<DeviceRegistry> registry);

    const Step& step() const { return step_; }
    const std::optional<Target>& target() const { return target_; }
    // The UDIDs of the TVs that were paired when the latest attempt began.
    const std::set<std::string>& pairedBefore() const { return pairedBefore_; }

    // Told, on the main thread, when a pairing succeeded: the TV's name and
    // the TVs paired before it began.
    std::function<void(const std::string& name, const std::set<std::string>& pairedBefore)> onPaired;

    // Starts pairing with this TV: its CoreDevice identifier comes from the
    // record, else from the registry; without one the step fails with what
    // the user can do. Otherwise the TV and the TVs paired so far are
    // remembered and the step becomes code entry for it.
    void pair(const DeviceRecord& tv);

private:
    std::shared_ptr<DeviceRegistry> registry_;
    Step step_ = Choosing{};
    std::optional<Target> target_;
    std::set<std::string> pairedBefore_;
};

}  // namespace tolvane
