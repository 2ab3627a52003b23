// What a real device's engine answers from its accessibility tree or small
// bridge requests: Lock Rotation turned off in Control Center, taps at
// points and elements of a tree, the screen size, the text read off the
// picture, an Apple TV's Back button, the settings it supports and whether
// the device is locked.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/TextRecognizer.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "media/ImageEncoding.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

namespace {

constexpr double fullTreeWait = 3.0;
constexpr double unconfirmedPause = 0.4;
// A stream quiet this long before its frame after an input is a slow one.
constexpr double slowStreamGap = 1.5;
// Keyboard Escape, which an Apple TV's remote mapping turns into Menu.
constexpr std::uint32_t escapeUsage = 41;

TolvaneError noVideo() { return TolvaneError("No video yet"); }

std::string wholeSize(std::optional<Size> size) {
    if (!size) return "?";
    return fmt::format("{}x{}", static_cast<std::int64_t>(size->width), static_cast<std::int64_t>(size->height));
}

}  // namespace

std::optional<AccessibilityTree> NativeEngine::fullTree(double after) {
    std::optional<AccessibilityTree> candidate;
    try {
        candidate = accessibilityTree(true);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (candidate->isLikelyStale || !(candidate->asOf > after)) return std::nullopt;
    const double began = hostMediaTime();
    while (!candidate->isFull && hostMediaTime() < began + fullTreeWait) {
        const double wait = std::max(began + fullTreeWait - hostMediaTime(), 0.1);
        try {
            auto answer = requestTree(candidate->generation, false, wait);
            if (!answer.tree) break;
            candidate = std::move(answer.tree);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            break;
        }
    }
    return candidate;
}

NativeEngine::LockRotationResult NativeEngine::turnOffRotationLock(const AccessibilityTree& shown) {
    AccessibilityTree tree = shown;
    auto fromStatusBar = [](const AccessibilityTree& t) {
        return t.showsRotationLocked() ? LockRotationResult::stillOn : LockRotationResult::noSwitch;
    };
    if (!tree.rotationLockToggle())
        if (const auto firstPage = tree.controlCenterFirstPage()) {
            const double tappedAt = hostMediaTime();
            try {
                tapControlCenter(*firstPage, tree);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                return fromStatusBar(tree);
            }
            auto paged = fullTree(tappedAt);
            if (!paged) return fromStatusBar(tree);
            tree = std::move(*paged);
        }

    const auto toggle = tree.rotationLockToggle();
    const auto on = toggle ? toggle->isOn() : std::nullopt;
    if (!on) return fromStatusBar(tree);
    if (!*on) return LockRotationResult::alreadyOff;
    const double tappedAt = hostMediaTime();
    try {
        tapControlCenter(*toggle, tree);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return LockRotationResult::stillOn;
    }

    const auto after = [&]() -> std::optional<AccessibilityTree> {
        try {
            return requestTree(tree.generation, true, 2.5).tree;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    if (!after || !(after->asOf > tappedAt) || !after->showsControlCenter()) {
        pause(unconfirmedPause);
        return LockRotationResult::tappedUnconfirmed;
    }
    const auto seen = after->rotationLockToggle();
    const auto nowOn = seen ? seen->isOn() : std::nullopt;
    if (nowOn) return *nowOn ? LockRotationResult::stillOn : LockRotationResult::turnedOff;
    if (!after->isFull || after->showsRotationLocked()) {
        pause(unconfirmedPause);
        return LockRotationResult::tappedUnconfirmed;
    }
    return LockRotationResult::turnedOff;
}

void NativeEngine::tapControlCenter(Point at, const AccessibilityTree& tree) {
    const Size screen = screenPoints();
    if (!(screen.width > 0)) throw noVideo();
    const auto turns = state_->lock_.around([&] { return state_->orientationTurns_; });
    const auto raw = tree.touchPoint(at, turns, screen);
    const NormalizedPoint point{std::clamp(raw.x, 0.0, 1.0), std::clamp(raw.y, 0.0, 1.0)};
    const auto turnsNow = state_->lock_.around([&] { return state_->orientationTurns_; });
    Log::info(fmt::format("{}Control Center: tap ({}, {}) of a {} tree (orientation {}, {}) \u2192 {:.3f}, {:.3f} of "
                          "{}x{}, turns {}",
                          logPrefix(), static_cast<std::int64_t>(at.x), static_cast<std::int64_t>(at.y),
                          wholeSize(tree.displaySize ? tree.displaySize : tree.applicationSize()),
                          tree.interfaceOrientation ? std::to_string(*tree.interfaceOrientation) : "?",
                          tree.isFull ? "full" : "quick", point.x, point.y, static_cast<std::int64_t>(screen.width),
                          static_cast<std::int64_t>(screen.height),
                          turnsNow ? std::to_string(*turnsNow) : "?"));
    tap(point);
}

void NativeEngine::tapControlCenter(const AccessibilityTree::Node& node, const AccessibilityTree& tree) {
    const auto point = node.tapPoint();
    if (!point) throw TolvaneError(node.label.value_or(node.type) + " has no frame");
    tapControlCenter(*point, tree);
}

Size NativeEngine::screenSize() {
    const Size size = screenPoints();
    if (!(size.width > 0)) throw noVideo();
    return size;
}

std::vector<UIElementInfo> NativeEngine::elements() {
    settle();
    auto picture = pictureAfterInput();
    if (!picture) picture = state_->video_->snapshot();
    if (!picture) throw noVideo();
    const Size screen = screenPointsOf(*picture);
    return TextRecognizer::ofDevice(state_->device_.udid.text())
        .elements(std::move(picture), screen, false, {});
}

std::shared_ptr<const RGBAImage> NativeEngine::pictureAfterInput() {
    auto streamed = state_->video_->snapshot();
    const double input = state_->lock_.around([&] { return state_->lastInput_; });
    const double last = state_->video_->lastFrame();
    const bool frameAfterInput = last > 0 && last > input;
    // The one frame after the input of a stream that had sent none for a
    // while: a slow link's next turn, which may have been taken as the
    // input began and shown only once it had ended.
    const bool slowStreamsTurn = frameAfterInput && state_->video_->frameBeforeLast() < input &&
                                 last - state_->video_->frameBeforeLast() > slowStreamGap;
    if (input <= 0 || (frameAfterInput && !slowStreamsTurn)) return streamed;
    // A stream that sends a picture a second, or one that sends none for a
    // screen that didn't change, has no frame yet of what the input did: the
    // device's own screenshot, taken now, shows it.
    try {
        const auto png = screenshotPNG();
        auto taken = png ? ImageEncoding::decodePNG(*png) : nullptr;
        // Only a screenshot that lies the way the mirror's picture does.
        if (taken && taken->isValid() &&
            (!streamed || (taken->width > taken->height) == (streamed->width > streamed->height)))
            return taken;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::info(logPrefix() + "no screenshot after the input (" + error.what() + ")");
    }
    return nullptr;
}

bool NativeEngine::hasBackButton() const {
    return state_->device_.isTV();
}

void NativeEngine::goBack() {
    if (!state_->device_.isTV())
        throw TolvaneError(state_->device_.name + " has no Back button", ToolErrorCode::unsupported, false);
    press(escapeUsage, 0.06);
}

std::set<DeviceSettings::Setting> NativeEngine::supportedSettings() const {
    if (state_->device_.isTV()) return {};
    return DeviceSettings::deviceSettings();
}

std::optional<bool> NativeEngine::flagOf(const std::string& op, const std::string& key) {
    try {
        const auto reply = request({{"op", op}}, 4);
        if (!reply.json.is_object()) return std::nullopt;
        const auto found = reply.json.find(key);
        if (found == reply.json.end() || !found->is_boolean()) return std::nullopt;
        return found->get<bool>();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> NativeEngine::isLocked() { return flagOf("lock_state", "locked"); }

std::optional<bool> NativeEngine::lockScreenShown() { return flagOf("lock_screen", "lock_screen"); }

}  // namespace tolvane
