// Device state on a real device: AssistiveTouch, language, screen text,
// volume, screenshots, clipboard sharing, simulated locations and routes,
// and the display and accessibility settings. Most are one request to the
// session; the volume is pressed out on the volume buttons.
#include <algorithm>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/TextRecognizer.h"
#include "foundation/Task.h"
#include "media/FrameRotator.h"
#include "media/ImageEncoding.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"
#include "typing/MacTypingRoute.h"

namespace tolvane {

namespace {

// How long each request may take on the device.
constexpr double assistiveTouchTimeout = 10;
constexpr double languageTimeout = 5;
constexpr double screenshotTimeout = 20;
constexpr double locationTimeout = 25;
constexpr double getSettingsTimeout = 25;
constexpr double setSettingsTimeout = 40;
// How long a new picture may take after settings change.
constexpr double settingsPicture = 1;
// iOS's volume steps, and the wait after each button press.
constexpr std::int64_t volumeSteps = 16;
constexpr double volumePressGap = 0.08;
// How long a colour filter the answer doesn't show yet gets to arrive.
constexpr double colorFilterRead = 1;
// The C key of the HID keyboard page: Command-C copies.
constexpr std::uint16_t copyKeyUsage = 6;

bool cameraRunning(const std::vector<RunningApp>& apps) {
    return std::any_of(apps.begin(), apps.end(), [](const RunningApp& app) {
        return app.isRunning() && app.path.find("/Camera.app") != std::string::npos;
    });
}

}  // namespace

// ---- AssistiveTouch, language, screen text ----------------------------------------

void NativeEngine::setAssistiveTouch(bool on) {
    request({{"op", "set_assistive_touch"}, {"on", on}}, assistiveTouchTimeout);
}

std::optional<std::string> NativeEngine::language() {
    try {
        const auto reply = request({{"op", "language"}}, languageTimeout);
        if (!reply.json.is_object()) return std::nullopt;
        const auto found = reply.json.find("language");
        if (found == reply.json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<UIElementInfo> NativeEngine::screenText(const std::vector<std::string>& languages) {
    settle();
    auto picture = state_->video_->snapshot();
    if (!picture) throw TolvaneError("No video yet");
    const Size screen = screenPointsOf(*picture);
    return TextRecognizer::ofDevice(state_->device_.udid.text())
        .elements(std::move(picture), screen, false, languages);
}

// ---- Volume and screenshots ---------------------------------------------------------

std::string NativeEngine::setVolume(std::int64_t level) {
    if (state_->device_.isTV())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    state_->device_.name + " has no volume setting Tolvane can reach.");
    level = std::clamp<std::int64_t>(level, 0, 100);
    if (cameraRunning(runningApps().value_or(std::vector<RunningApp>{})))
        throw TolvaneError::refusal(
            ToolErrorCode::unsupported,
            "Camera is open on " + state_->device_.name +
                ": its volume buttons would take photos. Open another app (launch_app) or "
                "go Home (press_button home), then set the volume.");
    const auto ups = static_cast<std::int64_t>(std::lround(static_cast<double>(level) / 100.0 * volumeSteps));
    auto pressTimes = [&](HardwareButton button, std::int64_t times) {
        for (std::int64_t i = 0; i < times; ++i) {
            press(button);
            pause(volumePressGap);
        }
    };
    pressTimes(HardwareButton::volumeDown, volumeSteps);
    pressTimes(HardwareButton::volumeUp, ups);
    const auto count = std::to_string(ups);
    return "pressed Volume Down 16 times (silent), then Volume Up " + count + " times: " + count +
           " of iOS's 16 volume steps";
}

std::optional<std::vector<std::uint8_t>> NativeEngine::screenshotPNG() {
    // The device takes its screenshot as its panel lies, whatever way its
    // interface is turned; the mirror's picture is turned upright, and so
    // is the screenshot, so that both read alike (and text on it reads
    // the right way up on a device held upside down).
    const int turns = state_->video_->frameTurns();
    auto reply = request({{"op", "screenshot"}}, screenshotTimeout);
    if (reply.data.empty()) return std::nullopt;
    if (turns == 0) return std::move(reply.data);
    const auto taken = ImageEncoding::decodePNG(reply.data);
    const auto turned = taken ? rotatedImage(taken, turns) : nullptr;
    auto encoded = turned ? ImageEncoding::encode(*turned, std::nullopt, std::nullopt, ImageType::png, 1) : std::nullopt;
    if (!encoded) return std::move(reply.data);
    return encoded;
}

// ---- Clipboard ----------------------------------------------------------------------

bool NativeEngine::sharesClipboard() const {
    return !state_->device_.isTV() && !state_->device_.isWatch();
}

void NativeEngine::refuseAppleTVClipboard() const {
    if (state_->device_.isTV())
        throw TolvaneError(
            state_->device_.name +
                " is an Apple TV: tvOS has no clipboard to read or set here. type_text types into "
                "the focused field.",
            ToolErrorCode::unsupported, false);
}

std::optional<std::string> NativeEngine::copySelection() {
    const auto session = readySession();
    refuseAppleTVClipboard();
    typeStroke(*session, HIDStroke{copyKeyUsage, false, false}, true);
    pause(state_->lock_.around([&] { return state_->deviceState_.copySettle; }));
    return pasteboard().text;
}

void NativeEngine::pasteFromMac(const std::string& text) {
    if (!sharesClipboard() || text.empty()) return type(text);
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    // What was typed stays on the device's clipboard too, as a paste from
    // the Mac leaves it.
    TolvaneTools::typeFromMacRoute(text, shared_from_this(), [weak, text] {
        if (auto self = weak.lock()) self->setPasteboard(text);
    });
}

// ---- Simulated location -------------------------------------------------------------

void NativeEngine::stopRoute() {
    // The player's lock is taken and let go inside stop(), which also
    // cancels the playing task after unlocking; the engine's lock only after.
    const auto stopped = state_->route_.stop();
    if (stopped.current && stopped.lastPlace)
        state_->lock_.around([&] {
            state_->deviceState_.simulatedLocation = SimulatedLocation::coordinate(*stopped.lastPlace);
        });
}

void NativeEngine::setLocation(double latitude, double longitude) {
    stopRoute();
    request({{"op", "set_location"}, {"latitude", latitude}, {"longitude", longitude}}, locationTimeout);
    state_->lock_.around([&] {
        state_->deviceState_.simulatedLocation = SimulatedLocation::coordinate({latitude, longitude});
    });
}

void NativeEngine::clearLocation() {
    stopRoute();
    request({{"op", "clear_location"}}, locationTimeout);
    state_->lock_.around([&] { state_->deviceState_.simulatedLocation.reset(); });
}

void NativeEngine::startLocationRoute(const LocationRoute& route) {
    stopRoute();
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    state_->route_.play(route, [weak](double latitude, double longitude) {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        self->request({{"op", "set_location"}, {"latitude", latitude}, {"longitude", longitude}}, locationTimeout);
    });
}

std::optional<SimulatedLocation> NativeEngine::simulatedLocation() const {
    const auto playing = state_->route_.progress();
    if (playing.current) return SimulatedLocation::route(*playing.current);
    return state_->lock_.around([&] { return state_->deviceState_.simulatedLocation; });
}

// ---- Settings -----------------------------------------------------------------------

DeviceSettings NativeEngine::settings() {
    if (state_->device_.isTV()) return {};
    return DeviceSettings::fromJson(request({{"op", "get_settings"}}, getSettingsTimeout).json);
}

DeviceSettings NativeEngine::apply(const DeviceSettings& wanted) {
    nlohmann::json body = wanted.json();
    body["op"] = "set_settings";
    const bool askedOff = wanted.textSize && !wanted.textSize->starts_with("accessibility") &&
                          state_->lock_.around([&] { return state_->deviceState_.largerSizesTurnedOn; });
    if (askedOff) body["larger_sizes"] = false;

    BridgeReply reply;
    changingPicture(settingsPicture, [&] { reply = request(body, setSettingsTimeout); });

    const auto turnedOn = reply.json.is_object() ? reply.json.find("larger_sizes_turned_on") : reply.json.end();
    if (reply.json.is_object() && turnedOn != reply.json.end() && turnedOn->is_boolean()) {
        const bool on = turnedOn->get<bool>();
        if (on || askedOff) state_->lock_.around([&] { state_->deviceState_.largerSizesTurnedOn = on; });
    } else if (askedOff) {
        state_->lock_.around([&] { state_->deviceState_.largerSizesTurnedOn = false; });
    }

    const auto got = DeviceSettings::fromJson(reply.json);
    if (!wanted.colorFilter || got.colorFilter == wanted.colorFilter) return got;
    // The device may take a moment to show a new colour filter in its answer.
    pause(colorFilterRead);
    try {
        return settings().merging(got);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return got;
    }
}

}  // namespace tolvane
