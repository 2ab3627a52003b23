#pragma once
// The Apple Vision Pro input client: SimulatorKit's legacy input client for
// one simulator, the 192-byte message of one look or pinch, and its sending,
// either without waiting (continuous input) or waiting for SimulatorKit to
// take it (an agent's gesture that must know it landed).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"

namespace tolvane::priv {
class LegacyHIDClient;
}

namespace tolvane {

class SimDevice;

class SimulatorGazeClient {
public:
    // Where the user looks and where the pinching hand is.
    struct Point {
        std::array<float, 4> look{};  // x, y, z used: from the eye into the scene, -1 in z straight ahead
        std::array<float, 4> hand{};  // x, y, z used: how far the hand moved from rest
        bool operator==(const Point&) const = default;
    };

    static constexpr std::size_t messageSize = 192;

    // SimulatorKit inside the Xcode whose developer folder is given: the
    // folder's parent + "SharedFrameworks/SimulatorKit.framework/SimulatorKit".
    static std::string simulatorKitPath(const std::string& developerFolder);

    // The client for the simulator, with SimulatorKit from the Xcode in use.
    // Blocks while SimulatorKit loads: open() runs it on CoreSimulator's
    // queue. Fails as wrapping() does.
    static std::shared_ptr<SimulatorGazeClient> make(const SimDevice& device);
    static std::shared_ptr<SimulatorGazeClient> open(const SimDevice& device);

    // The client around what creating SimulatorKit's input client gave: the
    // client, or none with the creation's error text (if any). Without a
    // client fails with "Apple Vision Pro input needs Xcode's SimulatorKit:
    // <error, else "it didn't start">".
    static std::shared_ptr<SimulatorGazeClient> wrapping(std::shared_ptr<priv::LegacyHIDClient> created,
                                                         const std::optional<std::string>& creationError);

    explicit SimulatorGazeClient(std::shared_ptr<priv::LegacyHIDClient> client);

    // The message of one look or pinch at host time `time` (mach absolute
    // units). Never fails.
    static std::vector<std::uint8_t> message(bool pinched, std::uint64_t time, const Point& point);

    // Hands a built message over and returns; its outcome goes to
    // noteCompletion.
    void send(std::vector<std::uint8_t> message);
    // Hands a built message over and waits for SimulatorKit's completion;
    // a refusal fails with "Apple Vision Pro's input was refused: <why>".
    void sendConfirmed(std::vector<std::uint8_t> message);
    // Records a send's outcome: a failure is kept and logged ("Apple Vision
    // Pro input dropped: <why>"), a success clears the last failure.
    void noteCompletion(const std::optional<std::string>& error);

    // The last send's failure, none after a success.
    std::optional<std::string> failed() const { return failed_->get(); }
    const std::shared_ptr<priv::LegacyHIDClient>& client() const { return client_; }
    // "tolvane.simulator.gaze": SimulatorKit's completions run here.
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

private:
    using Failure = std::shared_ptr<Protected<std::optional<std::string>>>;
    void deliver(const std::vector<std::uint8_t>& message, std::function<void(std::optional<std::string>)> done);

    std::shared_ptr<priv::LegacyHIDClient> client_;
    std::shared_ptr<DispatchQueue> queue_;
    Failure failed_;
};

}  // namespace tolvane
