#include "HidSession.h"

#include <algorithm>

#include "protocols/quellink/QuellinkError.h"
#include "ConnectionAttempt.h"
#include "StepFailure.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::session {

namespace {

using quellink::hid::HidSurface;
using quellink::hid::IndigoHidClient;
using quellink::hid::TouchscreenContact;
using quellink::hid::UniversalHidServiceClient;

constexpr auto reconnectLimit = std::chrono::seconds(5);
constexpr auto listLimit = std::chrono::seconds(2);
constexpr auto primaryListLimit = std::chrono::seconds(1);
constexpr const char* silentServices = "the device's HID services didn't answer";
constexpr std::uint64_t poseControlsService = 0x500;

// One service client over the tunnel's link, or nothing after reporting why.
template <class Client>
quellink::Awaitable<std::optional<Client>> connectService(const Tunnel& connection, const Callbacks& callbacks,
                                                          const char* label) {
    std::optional<std::string> failed;
    try {
        Link link = connection.link;
        Client client = co_await connection.rsd.connect<Client>(link);
        co_return std::optional<Client>(std::move(client));
    } catch (...) {
        failed = libraryDiagnostic(std::current_exception());
    }
    callbacks.error(TB_FAILURE_HID, std::string(label) + ": " + *failed);
    co_return std::nullopt;
}

// Runs one send; a failure becomes "<area>: <the library's diagnostic>".
quellink::Awaitable<void> sending(quellink::Awaitable<void> send, const char* area) {
    std::optional<std::string> failed;
    try {
        co_await std::move(send);
    } catch (...) {
        failed = libraryDiagnostic(std::current_exception());
    }
    if (failed) throw StepFailure(std::string(area) + ": " + *failed);
}

std::vector<TouchscreenContact> touchscreenContacts(const std::vector<Contact>& contacts) {
    std::vector<TouchscreenContact> out;
    out.reserve(contacts.size());
    for (const Contact& contact : contacts)
        out.push_back({contact.identity, contact.touching != 0, contact.x, contact.y});
    return out;
}

// The surfaces the universal service lists; none when it doesn't list
// them in time.
quellink::Awaitable<std::optional<std::vector<HidSurface>>> listedSurfaces(UniversalHidServiceClient& universal,
                                                                          const displays::Shown& display) {
    try {
        auto limit = display.primary ? primaryListLimit : listLimit;
        auto listing = universal.listConnectedServices();
        co_return co_await quellink::withTimeout(std::move(listing), limit);
    } catch (...) {
        // An unlisted device is described as one; the route needs no list.
        libraryDiagnostic(std::current_exception());
        co_return std::nullopt;
    }
}

}  // namespace

TouchRoute fallbackRoute(const displays::Shown& display) {
    return touchRoute(display, std::span<const HidSurface>());
}

Hid::Hid() : Hid(std::nullopt, std::nullopt, displays::Shown{}, fallbackRoute(displays::Shown{}), Callbacks(nullptr)) {}

Hid::Hid(std::optional<IndigoHidClient> indigo, std::optional<UniversalHidServiceClient> universal,
         displays::Shown display, TouchRoute route, Callbacks callbacks)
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

quellink::Awaitable<Hid> Hid::connect(const Tunnel& connection, const Callbacks& callbacks,
                                      const displays::Shown& display) {
    std::optional<UniversalHidServiceClient> universal =
        co_await connectService<UniversalHidServiceClient>(connection, callbacks, "universalhidservice");
    std::optional<IndigoHidClient> indigo = co_await connectService<IndigoHidClient>(connection, callbacks, "hid.indigo");

    std::optional<std::vector<HidSurface>> surfaces;
    if (universal) surfaces = co_await listedSurfaces(*universal, display);
    std::vector<HidSurface> listed = surfaces.value_or(std::vector<HidSurface>{});
    TouchRoute route = touchRoute(display, listed);
    callbacks.log(describeTouchscreens(display, surfaces, universal.has_value(), route));
    co_return Hid(std::move(indigo), std::move(universal), display, route, callbacks);
}

quellink::Awaitable<Hid> Hid::reconnect(const Tunnel& connection) {
    auto connecting = connect(connection, callbacks_, display_);
    std::optional<Hid> again = co_await quellink::withTimeout(std::move(connecting), reconnectLimit);
    if (!again) {
        callbacks_.error(TB_FAILURE_HID, silentServices);
        co_return Hid(std::nullopt, std::nullopt, display_, fallbackRoute(display_), callbacks_);
    }
    if (again->hasIndigo() || again->hasUniversal()) callbacks_.state(TB_STATE_INPUT_READY, "input ready");
    co_return std::move(*again);
}

quellink::Awaitable<void> Hid::apply(const Command& command) {
    if (const auto* touch = std::get_if<command::Touch>(&command)) {
        co_await sendTouch(*touch);
        co_return;
    }
    if (std::holds_alternative<command::Request>(command) || std::holds_alternative<command::KeyFrame>(command) ||
        std::holds_alternative<command::ProfileChange>(command))
        co_return;
    if (!indigo_) throw StepFailure(hidNotConnected);
    // The send is chosen first, then awaited with its area's failure text.
    quellink::Awaitable<void> send;
    const char* area = "pose";
    if (const auto* button = std::get_if<command::Button>(&command)) {
        send = indigo_->sendButton(button->usagePage, button->usage, button->down);
        area = "button";
    } else if (const auto* key = std::get_if<command::Key>(&command)) {
        send = indigo_->sendKeyboard(key->usage, key->down);
        area = "key";
    } else if (const auto* scroll = std::get_if<command::Scroll>(&command)) {
        send = indigo_->sendScroll(scroll->x, scroll->y, scroll->z, scroll->phase, 0, 0);
        area = "crown";
    } else if (const auto* vendor = std::get_if<command::Vendor>(&command)) {
        send = indigo_->sendVendorDefined(vendor->usagePage, vendor->usage, 0, vendor->bytes);
    } else {
        co_return;
    }
    co_await sending(std::move(send), area);
}

quellink::Awaitable<void> Hid::sendTouch(const command::Touch& touch) {
    Clock::time_point writeStart = Clock::now();
    std::vector<TouchscreenContact> contacts = touchscreenContacts(touch.contacts);
    if (route_.tag == TouchRoute::Tag::Indigo) {
        if (!indigo_) throw StepFailure(hidNotConnected);
        std::optional<DigitizerFrame> frame = touches_.next(contacts);
        if (!frame) co_return;
        std::optional<quellink::hid::DigitizerPoint> second;
        if (frame->two) second = frame->pointTwo;
        quellink::Awaitable<void> send = indigo_->sendDigitizer(frame->pointOne, second, frame->phase, frame->edge, route_.id);
        co_await sending(std::move(send), "touch");
    } else {
        if (!universal_) throw StepFailure(hidNotConnected);
        std::vector<std::uint8_t> report;
        try {
            report = quellink::hid::buildMultitouchReport(contacts);
        } catch (const quellink::QuellinkError& refused) {
            throw StepFailure("touch: " + refused.debugText());
        }
        quellink::Awaitable<void> send = universal_->sendReport(route_.id, std::move(report));
        co_await sending(std::move(send), "touch");
    }
    auto fingers = static_cast<std::size_t>(
        std::count_if(contacts.begin(), contacts.end(), [](const TouchscreenContact& contact) { return contact.touching; }));
    Clock::time_point now = Clock::now();
    if (std::optional<std::string> line = touchLog_.note(fingers, now, now - writeStart, route_)) callbacks_.log(*line);
}

quellink::Awaitable<void> Hid::wakePoseControls() {
    std::optional<std::string> failed;
    try {
        std::vector<std::uint8_t> empty{0x81, 0x61, 0xFF, 0x5B, 0x00, 0x00};
        co_await sendReport(poseControlsService, std::move(empty));
    } catch (const StepFailure& error) {
        failed = error.text();
    } catch (...) {
        failed = libraryDiagnostic(std::current_exception());
    }
    if (failed)
        callbacks_.log("pose: the virtualization service's empty report wasn't sent (" + *failed + ")");
    else
        callbacks_.log(
            "pose: sent the virtualization service its empty report (a Duo follows its orientation picker after it "
            "and a hinge angle)");
}

quellink::Awaitable<void> Hid::sendReport(std::uint64_t serviceId, std::vector<std::uint8_t> report) {
    if (!universal_) throw StepFailure(hidNotConnected);
    co_await universal_->sendReport(serviceId, std::move(report));
}

}  // namespace tolvane::bridge::session
