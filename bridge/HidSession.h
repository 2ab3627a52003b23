#pragma once
// A session's input connection to its device: the two CoreDevice HID
// services (each may be missing), the touch route for the display the
// session streams, and every input command turned into a message for one
// of them. Built whole again when its connection breaks.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocols/hid/HidClients.h"
#include "protocols/quellink/Async.h"
#include "Callbacks.h"
#include "CommandQueue.h"
#include "ScreenStream.h"
#include "TouchRouting.h"

namespace tolvane::bridge::session {

struct Tunnel;

// The text Hid::apply fails with when no HID service is connected.
inline constexpr const char* hidNotConnected = "the device's HID service isn't connected";

class Hid {
public:
    using Clock = std::chrono::steady_clock;

    // Connects the universal, then the indigo service over the tunnel's
    // link, reporting each that fails (kind 2, code 6), lists the
    // universal service's surfaces and chooses the touch route. Never
    // fails: a service that can't be reached is left out.
    static quellink::Awaitable<Hid> connect(const Tunnel& connection, const Callbacks& callbacks,
                                            const displays::Shown& display);

    // No services: the route a display gets when nothing is listed.
    Hid();
    Hid(std::optional<quellink::hid::IndigoHidClient> indigo,
        std::optional<quellink::hid::UniversalHidServiceClient> universal, displays::Shown display, TouchRoute route,
        Callbacks callbacks);
    Hid(Hid&&) noexcept;
    Hid& operator=(Hid&&) noexcept;
    ~Hid();

    bool hasIndigo() const { return indigo_.has_value(); }
    bool hasUniversal() const { return universal_.has_value(); }
    const displays::Shown& display() const { return display_; }
    const TouchRoute& route() const { return route_; }
    Clock::time_point createdAt() const { return createdAt_; }

    // Applies one command; throws StepFailure with the error text.
    quellink::Awaitable<void> apply(const Command& command);
    // Connects again for the same display within 5 seconds (a Hid without
    // services after that), saying "input ready" when a service answered.
    quellink::Awaitable<Hid> reconnect(const Tunnel& connection);
    // Sends the empty report 0x81 0x61 0xFF 0x5B 0x00 0x00 to the universal
    // HID service's pose-controls service, after which a foldable follows its
    // orientation picker and hinge angle; logs what happened and never fails.
    quellink::Awaitable<void> wakePoseControls();
    // Sends one report to a service of the universal HID service; throws
    // QuellinkError (StepFailure with hidNotConnected without one).
    quellink::Awaitable<void> sendReport(std::uint64_t serviceId, std::vector<std::uint8_t> report);

private:
    quellink::Awaitable<void> sendTouch(const command::Touch& touch);

    TouchRoute route_;
    IndigoTouches touches_;
    std::optional<quellink::hid::UniversalHidServiceClient> universal_;
    std::optional<quellink::hid::IndigoHidClient> indigo_;
    displays::Shown display_;
    Clock::time_point createdAt_;
    TouchLog touchLog_;
    Callbacks callbacks_;
};

// The route of a display when the device lists no surfaces.
TouchRoute fallbackRoute(const displays::Shown& display);

}  // namespace tolvane::bridge::session
