// Hardware buttons, the Digital Crown, the software keyboard key, system
// gestures and shakes; the Apple TV remote's keys and arrows on the input
// chain, waking an Apple TV that Control Center put to sleep, and the lock
// state SpringBoard reports.
#include <algorithm>
#include <cmath>

#include "foundation/Clock.h"
#include "foundation/PointSizes.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "media/PictureGrid.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/SimulatorBackend.h"
#include "simulator/Simctl.h"
#include "simulatorengine/SimulatorCommands.h"
#include "simulatorengine/SimulatorEngine.h"
#include "typing/HIDButtons.h"

namespace tolvane {

namespace {

// Turns presses, crown turns, arrows and gestures into HID events for the simulator. A button or
// key goes out as a down event, a pause and an up event, with noteInput() before and after.
// Gestures end either in such presses or in a swipe from the screen's edge. On an Apple TV,
// wakeIfAsleep() comes before the input and leaves by an exception once it has sent a wake, so the
// press that found the TV asleep is dropped. The time of the last input and the tail of the input
// chain are shared between threads under lock_.
constexpr std::uint32_t menuUsage = 0x40;
constexpr std::uint32_t returnKey = 0x28;
constexpr std::uint32_t escapeKey = 0x29;
constexpr double remoteKeyHold = 0.06;
// Seconds of pause after each arrow, kept also after an arrow that was skipped.
constexpr double betweenArrows = 0.08;
// Below this brightness (of 255) every part of the picture counts as dark.
constexpr int darkScreen = 8;
// Seconds to wait for a woken TV; with a pause of 0.3 s per round, at most some 33 rounds.
constexpr double wakeWait = 10;
constexpr double wakePoll = 0.3;

SimulatorHIDEvent buttonEvent(std::uint32_t page, std::uint32_t usage, bool down) {
    return {SimulatorHIDEvent::Button{page, usage, down}};
}

SimulatorHIDEvent keyEvent(std::uint32_t usage, bool down) { return {SimulatorHIDEvent::Keyboard{usage, down}}; }

// No cells give 0, which counts as dark, so a caller that must tell "dark" from "no picture"
// checks for emptiness first.
int brightest(const std::vector<std::uint8_t>& cells) {
    return cells.empty() ? 0 : *std::max_element(cells.begin(), cells.end());
}

// The first element's label tells whether the TV shows more than its
// home screen service: none, or "PineBoard", is not up yet.
bool tvShowsItsScreen(SimulatorBackend& backend, const std::string& udid) {
    try {
        const auto reading = backend.readAccessibility(udid);
        if (reading.elements.empty()) return false;
        const auto& label = reading.elements.front().label;
        return label && *label != "PineBoard";
    } catch (const CancellationError&) {
        // A cancellation must end the wait for the wake, not pass for a screen that isn't up yet.
        throw;
    } catch (const std::exception&) {
        // A failed reading counts as "not up yet", so the polling simply goes on.
        return false;
    }
}

// What the simulated device has no button or gesture for: refused before
// anything is sent.
[[noreturn]] void simulatorLacks(const std::string& text) {
    throw TolvaneError(AgentText(text), ToolErrorCode::unsupported, false);
}

}  // namespace

// ---- Buttons ------------------------------------------------------------------------

HIDButtonPress SimulatorEngine::buttonUsage(HardwareButton button) const {
    // Used in the refusals alone.
    const std::string name(title(button));
    switch (platform_) {
        case SimulatorPlatform::iOS:
        case SimulatorPlatform::watchOS: return HIDButtons::usage(button, device_.isWatch());
        // A TV remote's buttons and a headset's are sent as an iPhone's
        // are; select and menu are the remote's keys (press()).
        case SimulatorPlatform::tvOS:
            if (button == HardwareButton::lock)
                simulatorLacks("Apple TV's remote has no " + name +
                               " button: home is the TV button, select and menu click and go back");
            return HIDButtons::usage(button, false);
        case SimulatorPlatform::visionOS:
            if (button == HardwareButton::home || button == HardwareButton::playPause)
                return HIDButtons::usage(button, false);
            simulatorLacks("Apple Vision Pro has no " + name + " button: home presses its Digital Crown");
    }
    // Reached only by a platform value that no case handles. simulatorLacks() never returns, so no
    // path runs off the end without a result.
    simulatorLacks(device_.name + " has no " + name + " button");
}

// Neither checks that input is ready nor wakes a TV: callers do both first where they apply.
// Blocks the calling thread while the button is down.
void SimulatorEngine::holdButton(std::uint32_t page, std::uint32_t usage, double seconds) {
    noteInput();
    sendInput(buttonEvent(page, usage, true));
    sleep(seconds);
    sendInput(buttonEvent(page, usage, false));
    noteInput();
}

void SimulatorEngine::remoteKeyPress(std::uint32_t usage, double seconds) {
    requireInput();
    // Throws if it had to wake the TV, so the key isn't sent to a screen the caller hasn't seen.
    wakeIfAsleep();
    noteInput();
    sendInput(keyEvent(usage, true));
    sleep(seconds);
    sendInput(keyEvent(usage, false));
    noteInput();
}

void SimulatorEngine::press(HardwareButton button) {
    requireInput();
    wakeIfAsleep();
    // Select and menu leave here because they are sent as keyboard keys, not as the button usages
    // buttonUsage() looks up.
    if (platform_ == SimulatorPlatform::tvOS && button == HardwareButton::select) return remoteKeyPress(returnKey);
    if (platform_ == SimulatorPlatform::tvOS && button == HardwareButton::menu) return remoteKeyPress(escapeKey);
    const auto used = buttonUsage(button);
    // Milliseconds to seconds: 80 becomes 0.08.
    holdButton(used.usagePage, used.usage, used.holdMilliseconds / 1000.0);
}

void SimulatorEngine::turnCrown(double amount) {
    if (platform_ == SimulatorPlatform::visionOS)
        simulatorLacks("Turning " + device_.name +
                       "'s Digital Crown (immersion) isn't available here: press_button home presses it");
    if (!device_.isWatch()) simulatorLacks(device_.name + " has no Digital Crown");
    // No turn, or one that isn't a number, sends nothing. std::clamp would let a NaN through, so
    // it has to stop here.
    if (amount == 0 || !std::isfinite(amount)) return;
    requireInput();
    noteInput();
    // Three events in a fixed order, told apart by their last field; just the middle one carries
    // movement.
    sendInput({SimulatorHIDEvent::Scroll{0, 0, 0, 1}});
    // Three units per unit of amount, bounded both ways: 2 gives 6, while 5000 gives 15000 and is
    // cut to 10000.
    sendInput({SimulatorHIDEvent::Scroll{0, std::clamp(3 * amount, -10000.0, 10000.0), 0, 2}});
    sendInput({SimulatorHIDEvent::Scroll{0, 0, 0, 4}});
    noteInput();
}

void SimulatorEngine::toggleOnScreenKeyboard() {
    requireInput();
    // The same key the remote's menu button sends.
    if (platform_ == SimulatorPlatform::tvOS) return remoteKeyPress(escapeKey);
    holdButton(HIDButtons::consumerPage, HIDButtons::keyboardToggleUsage, 0.08);
}

void SimulatorEngine::shake() {
    if (platform_ != SimulatorPlatform::iOS)
        throw TolvaneError::refusal(ToolErrorCode::unsupported, device_.name + " is an " + device_.kindName() +
                                                                    " simulator: only an iPhone or iPad shakes.");
    requireInput();
    noteInput();
    // A shake is a notification posted to the simulator, not a HID event, but it is still noted as
    // input like the others.
    SimulatorCommands::postNotification(device_.udid.text(), "com.apple.UIKit.SimulatorShake");
    noteInput();
}

// Three answers: locked, unlocked, or nullopt for "can't tell". refuseWhileLocked() refuses on a
// sure true alone, so callers must not read nullopt as either state.
std::optional<bool> SimulatorEngine::isLocked() {
    if (platform_ != SimulatorPlatform::iOS) return std::nullopt;
    try {
        auto state =
            SimulatorCommands::notificationState(device_.udid.text(), "com.apple.springboard.lockstate", 5);
        if (!state) return std::nullopt;
        return *state != 0;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- System gestures -------------------------------------------------------------------

void SimulatorEngine::edgeSwipe(SystemGesture gesture) {
    if (gesture == SystemGesture::dock && !device_.isIPad())
        simulatorLacks("The Dock gesture is iPad-only");
    auto swipe = path(gesture, device_.isIPad());
    auto edge = DigitizerEdge::none;
    if (!swipe.points.empty()) {
        auto& first = swipe.points.front();
        // Moves a start close to the top or bottom exactly onto the border before edgeAt() looks
        // at it: 0.995 becomes 1 and 0.01 becomes 0, while 0.5 stays. An empty path keeps
        // DigitizerEdge::none.
        if (first.y >= 0.99) first.y = 1;
        if (first.y <= 0.01) first.y = 0;
        edge = edgeAt(first);
    }
    digitizerSwipe(swipe.points, edge, swipe.duration, swipe.holdAtEnd);
}

void SimulatorEngine::perform(SystemGesture gesture) {
    const std::string name(title(gesture));
    // Watches come first because their gestures are mostly button presses; the platform switch
    // below would send them to edgeSwipe().
    if (device_.isWatch()) {
        switch (gesture) {
            case SystemGesture::goHome: return press(HardwareButton::home);
            case SystemGesture::appSwitcher:
                press(HardwareButton::home);
                // The pause keeps the two presses apart, so that they arrive as a double press.
                sleep(0.12);
                return press(HardwareButton::home);
            case SystemGesture::controlCenter: return press(HardwareButton::lock);
            case SystemGesture::notificationCenter: return edgeSwipe(gesture);
            case SystemGesture::spotlight:
            case SystemGesture::dock: simulatorLacks("Apple Watch has no " + name);
        }
    }
    switch (platform_) {
        case SimulatorPlatform::visionOS:
            if (gesture == SystemGesture::goHome) return press(HardwareButton::home);
            simulatorLacks("Apple Vision Pro has no " + name + " gesture here: go_home presses its Digital Crown");
        case SimulatorPlatform::tvOS:
            switch (gesture) {
                case SystemGesture::goHome: return press(HardwareButton::home);
                case SystemGesture::appSwitcher:
                    // If the TV was asleep, this first press throws and the second is never sent.
                    press(HardwareButton::home);
                    sleep(0.15);
                    return press(HardwareButton::home);
                case SystemGesture::controlCenter:
                    // holdButton() makes neither check itself, unlike press() in the cases above.
                    requireInput();
                    wakeIfAsleep();
                    return holdButton(HIDButtons::consumerPage, menuUsage, 1.2);
                default:
                    simulatorLacks("Apple TV has no " + name +
                                   ": go_home (the TV button), app_switcher (pressed twice) and control_center "
                                   "(held) work");
            }
        default: return edgeSwipe(gesture);
    }
}

// ---- Waking an Apple TV ------------------------------------------------------------------

void SimulatorEngine::wakeIfAsleep() {
    if (platform_ != SimulatorPlatform::tvOS) return;
    const auto grid = video_->pictureGrid();
    // The cheap test first: without a picture, or with one cell at 8 or brighter, the TV is taken
    // to be awake and no accessibility reading is made.
    if (!grid || grid->cells.empty() || brightest(grid->cells) >= darkScreen) return;
    try {
        const auto reading = backend_->readAccessibility(device_.udid.text());
        // A dark picture alone proves nothing, as an app may show black. Asleep means that the
        // whole reading is one element labelled PineBoard.
        if (reading.elements.size() != 1 || reading.elements.front().label != "PineBoard") return;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Without a reading there is no proof of sleep, so the input goes ahead.
        return;
    }
    Log::info(tag() + " Apple TV is asleep: waking it (PineBoard starts again)");
    noteInput();
    Simctl::wakeTV(device_.udid.text());

    const double deadline = hostMediaTime() + wakeWait;
    while (hostMediaTime() < deadline && !isStopped() && !this_task::isCancelled()) {
        sleep(wakePoll);
        // Reads the newest frame itself. With no frame, or one that can't be opened, the
        // accessibility reading below decides alone.
        if (const auto buffer = video_->latest()) {
            if (const auto reader = LumaReader::open(buffer)) {
                if (brightest(reader->grid(PictureGrid::columns, PictureGrid::rows)) < darkScreen) continue;
            }
        }
        if (tvShowsItsScreen(*backend_, device_.udid.text())) break;
    }
    settleAfterWake();
    noteInput();
    // Leaves by an error even though the wake was sent, so that the caller's own press doesn't
    // land on a Home Screen it wasn't meant for.
    throw TolvaneError(AgentText(device_.name +
                                 " was asleep (Control Center's Power Off): it's awake now, on its Home Screen. "
                                 "Nothing else was done: read the screen, then try again."),
                       ToolErrorCode::wokeFromSleep, true);
}

void SimulatorEngine::settleAfterWake() {
    const double began = hostMediaTime();
    for (;;) {
        const double now = hostMediaTime();
        // Read afresh in each round, since another thread's input may move it.
        const double last = lock_.around([&] { return lastInput_; });
        // Gives up once the last input is 3 s old or this wait has lasted 1.5 s, so a screen that
        // keeps moving can't hold it for long.
        if (!(now - last < 3 && now - began < 1.5)) return;
        const double sinceFrame = video_->secondsSinceLastFrame();
        const bool frameAfterInput = now - sinceFrame > last;
        // If a frame came after the input, the picture must then rest for 0.3 s; if none came, 0.6
        // s since the input is enough. With now 100, input at 99.5 and the last frame 0.2 s ago,
        // the frame (99.8) is newer, and the wait goes on.
        if (frameAfterInput ? sinceFrame >= 0.3 : now - last >= 0.6) return;
        sleep(0.05);
        if (this_task::isCancelled()) return;
    }
}

// ---- The input chain and the Apple TV remote -----------------------------------------------

void SimulatorEngine::enqueueInput(std::function<void(SimulatorEngine&)> body) {
    // A queued task must not keep the engine alive; if the engine is gone by its turn, the body is
    // skipped.
    std::weak_ptr<SimulatorEngine> weak = weak_from_this();
    // Reading the tail and replacing it under one lock keeps two callers from queueing behind the
    // same task and running at once. The bodies run later, outside this lock.
    lock_.around([&] {
        auto previous = inputChain_;
        inputChain_ = Task<>::spawn(
            [weak, previous, body = std::move(body)] {
                previous.wait();
                if (auto self = weak.lock()) body(*self);
            },
            "tolvane.simulator.input");
    });
}

void SimulatorEngine::pressArrows(const std::vector<RemoteArrow>& arrows) {
    for (const auto arrow : arrows) {
        // Input that isn't ready skips the arrow instead of throwing, and is asked again for the
        // next one.
        const bool ready = lock_.around([&] { return status_.inputReady; });
        bool awake = ready;
        if (ready) {
            try {
                wakeIfAsleep();
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                // Also where a wake ends up: the arrow that woke the TV is dropped, and the arrows
                // after it are still sent.
                awake = false;
            }
        }
        if (awake) {
            const auto usage = TVRemote::usage(arrow);
            noteInput();
            sendInput(keyEvent(usage, true));
            sleep(remoteKeyHold);
            sendInput(keyEvent(usage, false));
            noteInput();
        }
        sleep(betweenArrows);
    }
}

void SimulatorEngine::remoteClick(NormalizedPoint at) {
    try {
        wakeIfAsleep();
        moveTVFocus(at, remoteKeyHold, true);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // Errors end here in the log, including the one that tells of a wake; a cancellation alone
        // goes on to the caller.
        Log::info(tag() + " click: " + displayDescription(error));
    }
}

// ---- The screen in points ----------------------------------------------------------------------

Size SimulatorEngine::screenPointSize() const {
    const Size pixels = video_->frameSize();
    // Both values are taken under one lock, so they belong to the same moment.
    const auto [scale, zoomed] = lock_.around([&] { return std::pair(pointScale_, zoomedPoints_); });
    if (platform_ == SimulatorPlatform::tvOS) {
        // At scale 2, for example, 3840 x 2160 pixels are 1920 x 1080 points.
        const double tvScale = pointScale().value_or(defaultPointScale());
        return {pixels.width / tvScale, pixels.height / tvScale};
    }
    // A size found for these pixels wins; dividing by the scale is the fallback.
    if (auto points = orientedPointSize(pixels, zoomed)) return *points;
    const double used = scale.value_or(defaultPointScale());
    return {pixels.width / used, pixels.height / used};
}

}  // namespace tolvane
