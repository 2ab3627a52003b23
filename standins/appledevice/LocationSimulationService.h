#pragma once
// The virtual iPhone's simulated location: the instruments channel
// "com.apple.instruments.server.services.LocationSimulation"
// (simulateLocationWithLatitude:longitude:, stopLocationSimulation) gives
// the device's location services a position in place of its own, for as
// long as the connection that gave it stays open, as a real device does.
// The position shows in the screen's description ("location") and through
// the control channel:
//
//   location               ok {"channels":…,"clears":…,"connection":…,
//                              "location":{"latitude":…,"longitude":…} or null,"sets":…,"stalled":…,
//                              "unanswered":…}
//                          (the channels open now, the connection whose position is in
//                          effect, and the calls taken while stalled)
//   location-stall on|off  ok   while on, the channel takes calls and answers none
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::appledevice {

class DeviceState;

class SimulatedLocation {
  public:
    struct Position {
        double latitude = 0;
        double longitude = 0;
        bool operator==(const Position&) const = default;
    };

    explicit SimulatedLocation(DeviceState& device) : device_(device) {}

    // The position given by `connection` (an instruments connection's number).
    void set(std::uint64_t connection, Position position);
    // Stops the simulation, whoever gave it.
    void stop();
    // A channel opened, or ended; at a connection's end its position, if it
    // is the one in effect, goes.
    void channelOpened();
    void connectionEnded(std::uint64_t connection);

    std::optional<Position> current() const;
    void setStalled(bool stalled);
    // Whether the call must go unanswered (it is counted then).
    bool stalls();

    // What the control channel's "location" answers.
    std::string describeJson() const;

  private:
    // Shows the position on the screen's description (called without the lock).
    void show();

    DeviceState& device_;
    mutable std::mutex mutex_;
    std::optional<Position> position_;
    std::uint64_t owner_ = 0;
    std::uint64_t sets_ = 0;
    std::uint64_t clears_ = 0;
    std::uint64_t channels_ = 0;
    std::uint64_t unanswered_ = 0;
    bool stalled_ = false;
};

}  // namespace tolvane::appledevice
