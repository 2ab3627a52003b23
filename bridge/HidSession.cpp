#include "HidSession.h"

#include "ConnectionAttempt.h"
#include "StepFailure.h"

namespace tolvane::bridge::session {

TouchRoute fallbackRoute(const displays::Shown& display) {
    return display.primary ? TouchRoute::surface(quellink::hid::primaryTouchscreenSurface)
                           : TouchRoute::indigo(static_cast<std::uint64_t>(display.displayId));
}

Hid::Hid()
    : route_(fallbackRoute(displays::Shown{})),
      createdAt_(Clock::now()),
      touchLog_(createdAt_),
      callbacks_(nullptr) {}

Hid::Hid(std::optional<quellink::hid::IndigoHidClient> indigo,
         std::optional<quellink::hid::UniversalHidServiceClient> universal, displays::Shown display, TouchRoute route,
         Callbacks callbacks)
    : route_(route),
      universal_(std::move(universal)),
      indigo_(std::move(indigo)),
      display_(std::move(display)),
      createdAt_(Clock::now()),
      touchLog_(createdAt_),
      callbacks_(std::move(callbacks)) {}

Hid::Hid(Hid&&) noexcept = default;
Hid& Hid::operator=(Hid&&) noexcept = default;
Hid::~Hid() = default;

quellink::Awaitable<Hid> Hid::connect(const Tunnel&, const Callbacks& callbacks, const displays::Shown& display) {
    co_return Hid(std::nullopt, std::nullopt, display, fallbackRoute(display), callbacks);
}

quellink::Awaitable<void> Hid::apply(const Command&) {
    throw StepFailure(hidNotConnected);
    co_return;
}

quellink::Awaitable<Hid> Hid::reconnect(const Tunnel& connection) {
    co_return co_await connect(connection, callbacks_, display_);
}

quellink::Awaitable<void> Hid::sendReport(std::uint64_t, std::vector<std::uint8_t>) {
    throw StepFailure(hidNotConnected);
    co_return;
}

quellink::Awaitable<void> Hid::sendTouch(const command::Touch&) { co_return; }

}  // namespace tolvane::bridge::session
