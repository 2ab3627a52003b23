/*
 * Serves the screen requests by opening a client to a device service, invoking it and turning the
 * reply into JSON or an image. Orientations are handled as quarter-turn indexes from 0 to 3, so
 * that the device's orientation names and the display's rotation names can be compared and
 * subtracted. Setting an orientation builds on the rest: it reads the current turn, rotates one
 * quarter at a time and lets the display catch up after each turn. No state is kept here between
 * requests.
 */
#include "ScreenRequests.h"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "Displays.h"
#include "PlistJson.h"
#include "RequestStep.h"
#include "SettingsRequests.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ServiceErrors.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"

namespace tolvane::bridge::requests {

namespace {

namespace cds = quellink::coredevice;

// Both tables share their positions: "landscapeLeft" and "rot270" are both 1. Reordering either
// one breaks the comparison in waitForInterface and the subtraction in setOrientation.
constexpr std::array<std::string_view, 4> turnNames{"portrait", "landscapeLeft", "portraitUpsideDown", "landscapeRight"};
constexpr std::array<std::string_view, 4> rotationNames{"rot0", "rot270", "rot180", "rot90"};
constexpr int mostTurns = 4;
constexpr auto interfaceWait = std::chrono::seconds(2);
constexpr auto interfacePoll = std::chrono::milliseconds(150);

// The match is exact, case included; an unknown name gives none rather than a default turn.
std::optional<int> indexIn(const std::array<std::string_view, 4>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return std::nullopt;
}

quellink::Awaitable<cds::OrientationServiceClient> connectDeviceControl(const session::Tunnel& connection) {
    Link link = connection.link;
    co_return co_await namedStep("devicecontrol: ", connection.rsd.connect<cds::OrientationServiceClient>(link));
}

// The quarter turn the display shows; none while it can't say.
quellink::Awaitable<std::optional<int>> shownTurn(const session::Tunnel& connection) {
    try {
        // Goes by the display's rotation alone, while deviceOrientation prefers the device's own
        // non-flat orientation: the wait is for the picture to turn.
        const auto info = json::fromPlist(co_await displayInfo(connection));
        const auto rotation = displays::orientation(info);
        co_return rotation ? rotationIndex(*rotation) : std::nullopt;
    } catch (const StepFailure&) {
        co_return std::nullopt;
    }
}

// Waits up to 2 seconds for the display to show that quarter turn; the wait
// never fails the request.
quellink::Awaitable<void> waitForInterface(const session::Tunnel& connection, int index) {
    const auto deadline = std::chrono::steady_clock::now() + interfaceWait;
    while (std::chrono::steady_clock::now() < deadline) {
        co_await quellink::sleepFor(interfacePoll);
        const std::optional<int> shown = co_await shownTurn(connection);
        // An unreadable turn is an empty optional, which equals no index, so polling goes on until
        // the deadline.
        if (shown == index) co_return;
    }
}

// Another display than the primary one is named; the primary one is what
// the device captures by default, and so is any display when the displays
// can't be read.
quellink::Awaitable<std::optional<std::string>> namedDisplayId(const session::Tunnel& connection) {
    try {
        const auto info = co_await displays::DisplayReader::read(connection);
        if (auto shown = displays::shown(info); shown && !shown->primary) co_return shown->uniqueId;
    } catch (const StepFailure&) {
    }
    co_return std::nullopt;
}

quellink::Awaitable<cds::CoreDeviceServiceClient> connectScreenCapture(const session::Tunnel& connection) {
    Link link = connection.link;
    auto stream = co_await connection.rsd.connectStream("com.apple.coredevice.screencaptureservice", link);
    co_return co_await cds::CoreDeviceServiceClient::create(std::move(stream));
}

}  // namespace

std::optional<int> turnIndex(std::string_view name) { return indexIn(turnNames, name); }
std::optional<int> rotationIndex(std::string_view rotation) { return indexIn(rotationNames, rotation); }

std::string wire(const cds::Orientation& orientation) { return orientation.name(); }

nlohmann::json orientationJson(const cds::OrientationState& state) {
    return {{"locked", state.locked},
            {"nonFlatOrientation", wire(state.nonFlatOrientation)},
            {"orientation", wire(state.orientation)}};
}

quellink::Awaitable<PropertyList> displayInfo(const session::Tunnel& connection) {
    auto client = co_await coreDevice(connection, "com.apple.coredevice.deviceinfo");
    // An empty dictionary is the whole input; as a local it stays alive until the awaited call is
    // over.
    const PropertyList empty(PlistDictionary{});
    co_return co_await namedStep("getdisplayinfo: ",
                                 client.invokeWithPlist("com.apple.coredevice.feature.getdisplayinfo", empty));
}

// Prefers currentDeviceNonFlatOrientation; when that is absent, no string or not one of the four
// turn names, the display's rotation decides, so "rot90" gives 3. A failed read gives none instead
// of failing the caller.
quellink::Awaitable<std::optional<int>> deviceOrientation(const session::Tunnel& connection) {
    PropertyList info;
    try {
        info = co_await displayInfo(connection);
    } catch (const StepFailure&) {
        co_return std::nullopt;
    }
    if (const auto* dictionary = info.dictionary())
        if (const auto* orientation = dictionary->find("orientation"); orientation && orientation->dictionary())
            if (const auto* nonFlat = orientation->dictionary()->find("currentDeviceNonFlatOrientation");
                nonFlat && nonFlat->string())
                if (auto index = turnIndex(*nonFlat->string())) co_return index;
    const auto rotation = displays::orientation(json::fromPlist(info));
    co_return rotation ? rotationIndex(*rotation) : std::nullopt;
}

quellink::Awaitable<Served> screenshot(const session::Tunnel& connection) {
    // Looked up before the capture connection is made; a StepFailure there only means that no
    // display is named in the request.
    const std::optional<std::string> displayId = co_await namedDisplayId(connection);
    auto client = co_await namedStep("screencaptureservice: ", connectScreenCapture(connection));
    PlistDictionary input{{"requestedFormat", "png"}};
    if (displayId) input.set("displayUniqueID", *displayId);
    const PropertyList sent(std::move(input));
    const PropertyList output = co_await namedStep(
        "screenshot: ", client.invokeWithPlistAction("com.apple.coredevice.feature.capturescreenshot",
                                                     "com.apple.coredevice.action.capturescreenshot", sent));
    const auto* dictionary = output.dictionary();
    const auto* image = dictionary ? dictionary->find("image") : nullptr;
    // A reply that is no dictionary, one without "image" and an "image" that isn't data all end in
    // the same missing-field failure.
    if (!image || !image->data())
        throw StepFailure(
            "screenshot: " +
            quellink::coreDeviceError(quellink::CoreDeviceError{quellink::CoreDeviceErrorKind::MissingField, "image"}).debugText());
    co_return Served{R"({"format":"png"})", *image->data()};
}

quellink::Awaitable<nlohmann::json> displayInfoRequest(const session::Tunnel& connection) {
    co_return json::fromPlist(co_await displayInfo(connection));
}

// Only the exact string "right" turns right; a missing or non-string direction, or a request that
// is no object, turns left.
quellink::Awaitable<nlohmann::json> rotate(const session::Tunnel& connection, const nlohmann::json& request) {
    const auto direction = request.is_object() ? request.find("direction") : request.end();
    const bool right = direction != request.end() && direction->is_string() && direction->get<std::string>() == "right";
    auto control = co_await connectDeviceControl(connection);
    const auto state = co_await namedStep(
        "rotate: ", control.rotate(right ? cds::RotationDirection::right : cds::RotationDirection::left));
    co_return orientationJson(state);
}

quellink::Awaitable<nlohmann::json> setOrientation(const session::Tunnel& connection, const nlohmann::json& request) {
    const std::string name = requiredString(request, "orientation");
    const auto target = turnIndex(name);
    // An unknown name is turned down before anything is asked of the device.
    if (!target) throw StepFailure("unknown orientation '" + name + "'");
    std::optional<int> current = co_await deviceOrientation(connection);
    auto control = co_await connectDeviceControl(connection);
    std::optional<cds::OrientationState> last;
    for (int turn = 0; turn < mostTurns; ++turn) {
        bool right = false;
        // With the current turn unknown, one turn to the left is made anyway, because its reply
        // tells where the device is.
        if (current) {
            // A left turn adds 1 to the index. From landscapeRight (3) to portrait (0), -3 % 4 is
            // -3, and adding 4 gives 1: one left turn. The addition is needed because % keeps the
            // sign. From 0 to 3 the distance is 3, so one right turn replaces three left ones; a
            // distance of 2 takes two left turns.
            const int distance = ((*target - *current) % 4 + 4) % 4;
            if (distance == 0) break;
            right = distance == 3;
        }
        last = co_await namedStep("rotate: ",
                                  control.rotate(right ? cds::RotationDirection::right : cds::RotationDirection::left));
        // Position comes from the device's reply, not from counting, so a turn that had no effect
        // is simply tried again, up to mostTurns.
        current = turnIndex(wire(last->nonFlatOrientation));
        if (current) co_await waitForInterface(connection, *current);
    }
    // No turn was made because the device was already there. There is no OrientationState to
    // report, so this answer has "changed" and no "locked".
    if (!last) co_return nlohmann::json{{"changed", false}, {"nonFlatOrientation", name}, {"orientation", name}};
    // Needed after the loop as well, since the fourth turn may be the one that arrives; an empty
    // current never equals the target.
    if (current == target) co_return orientationJson(*last);
    throw StepFailure("device stayed in " + wire(last->nonFlatOrientation));
}

}  // namespace tolvane::bridge::requests
