#pragma once
// The state behind the sheet that pairs an Apple TV with this computer: the
// user picks one of the TVs that wait to be paired, types the code the TV
// shows, and sees the result; the owner hears of a pairing that succeeded.
// While the user chooses, CoreDevice is listed again every 2 seconds. Each
// attempt is one run of Xcode's pairing tool (AppleTVPairing); picking
// another TV cancels the run before. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "foundation/DeviceIdentifier.h"
#include "foundation/Signal.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "native/AppleTVPairing.h"

namespace tolvane {

class DeviceRegistry;
struct DeviceRecord;

class AppleTVPairingModel : public std::enable_shared_from_this<AppleTVPairingModel> {
public:
    // Entering the code the named TV shows; the code sent, the tool not done
    // yet; the named TV paired; a failure; choosing a TV.
    struct Code {
        std::string name;
        bool operator==(const Code&) const = default;
    };
    struct Finishing {
        std::string name;
        bool operator==(const Finishing&) const = default;
    };
    struct Paired {
        std::string name;
        bool operator==(const Paired&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Choosing {
        bool operator==(const Choosing&) const = default;
    };
    using Step = std::variant<Code, Finishing, Paired, Failed, Choosing>;

    // The TV of the latest attempt.
    struct Target {
        DeviceIdentifier udid;
        DeviceIdentifier identifier;  // CoreDevice's
        std::string name;
        bool operator==(const Target&) const = default;
    };

    // Starts at choosing a TV, with an empty code.
    explicit AppleTVPairingModel(std::shared_ptr<DeviceRegistry> registry);
    // Stops the refresh and the run, as close() does.
    ~AppleTVPairingModel();
    AppleTVPairingModel(const AppleTVPairingModel&) = delete;
    AppleTVPairingModel& operator=(const AppleTVPairingModel&) = delete;

    const Uuid id = Uuid::random();

    const Step& step() const { return step_.get(); }
    Signal<Step>& stepChanged() { return step_.changed; }
    // The code as the user types it.
    const std::string& code() const { return code_.get(); }
    void setCode(std::string code) { code_.set(std::move(code)); }
    Signal<std::string>& codeChanged() { return code_.changed; }

    const std::optional<Target>& target() const { return target_; }
    // The UDIDs of the TVs that were paired when the latest attempt began.
    const std::set<DeviceIdentifier>& pairedBefore() const { return pairedBefore_; }
    // The TVs CoreDevice offers for pairing, and those among them whose name
    // another one shares.
    std::vector<DeviceRecord> candidates() const;
    std::vector<DeviceRecord> sameNameCandidates() const;

    // Told, on the main thread, when a pairing succeeded: the TV's name and
    // the TVs paired before it began.
    std::function<void(const std::string& name, const std::set<DeviceIdentifier>& pairedBefore)> onPaired;
    // Makes each attempt's run for a CoreDevice identifier.
    std::function<std::shared_ptr<AppleTVPairing>(const std::string& identifier)> makePairing =
        [](const std::string& identifier) { return AppleTVPairing::make(identifier); };

    // Lists CoreDevice now and every 2 s while the step is choosing, until
    // close(); once only, however often it is called.
    void startLooking();
    // Starts pairing with this TV: its CoreDevice identifier comes from the
    // record, else from the registry; without one the step fails with what
    // the user can do. Otherwise the run before is cancelled, the code
    // emptied, the TV and the TVs paired so far remembered, the step becomes
    // code entry for it and a new run starts.
    void pair(const DeviceRecord& tv);
    // In code entry with a run: sends the code without its whitespace, and
    // the step becomes finishing; a code of whitespace only sends nothing.
    void submit();
    // Ends the attempt: back to choosing with an empty code, and CoreDevice
    // is asked for Apple TVs again.
    void tryAgain();
    // Stops the refresh and the attempt; the step and code stay.
    void close();

private:
    void pairingEnded(const std::shared_ptr<AppleTVPairing>& run, const AppleTVPairing::Outcome& outcome);

    std::shared_ptr<DeviceRegistry> registry_;
    Observable<Step> step_{Choosing{}};
    Observable<std::string> code_;
    std::shared_ptr<AppleTVPairing> pairing_;
    std::optional<Task<>> looking_;
    std::optional<Target> target_;
    std::set<DeviceIdentifier> pairedBefore_;
};

}  // namespace tolvane
