// The AssistiveTouch shake's steps: switching AssistiveTouch, finding its
// button, walking its menu to Shake, and setting AssistiveTouch back.
#include "devicetools/AssistiveTouchShake.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "devices/LocaleServices.h"
#include "devicetools/Shake.h"
#include "engine/AssistiveTouchSwitching.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/MirrorSurface.h"
#include "ocr/TextRecognition.h"

namespace tolvane {

namespace {

using Item = AssistiveTouchShake::Item;

// The fractional seconds are cast to whole nanoseconds, so 0.3 becomes 300,000,000. A wait can end
// early by throwing CancellationError, which run catches around its own last pause and otherwise
// lets pass.
void assistiveWait(double seconds) {
    this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

// Measured on the monotonic clock, so setting the time of day while a wait is under way makes it
// neither longer nor shorter.
Clock::Instant assistiveDeadline(double seconds) {
    return deadlineAfter(Clock::shared()->monotonic(), std::chrono::duration<double>(seconds));
}

bool assistivePassed(Clock::Instant deadline) { return Clock::shared()->monotonic() >= deadline; }

// The languages the recogniser reads, asked once; English alone when it
// can't say.
const std::vector<std::string>& assistiveRecognizerLanguages() {
    // A function-local static is filled once, even when several threads come here first together.
    // The English fallback is kept the same way: after one empty answer the recogniser isn't asked
    // again while the process lives.
    static const std::vector<std::string> languages = [] {
        auto supported = supportedRecognitionLanguages();
        return supported.empty() ? std::vector<std::string>{"en-US"} : supported;
    }();
    return languages;
}

// Runs body in a task of its own, which the caller's cancellation does not
// reach, and waits for it; its failures are dropped.
void assistiveSettingBack(const std::function<void()>& body) {
    // The wait below keeps the caller here until body has run, so what body captured, such as the
    // shake's this pointer, is still alive while it is used.
    auto task = Task<void>::spawn(
        [body] {
            // The callers hold a failure of their own to rethrow, and one from body must not take
            // its place.
            try {
                body();
            } catch (...) {
            }
        },
        "AssistiveTouch setting back");
    task.wait();
}

// The separator goes in only once text has something in it: Shake and Device joined with " or "
// give "Shake or Device". An empty list gives an empty string, which openMenuAndShake tests for
// before it builds its message.
std::string assistiveNames(const std::vector<Item>& items, std::string_view separator) {
    std::string text;
    for (const auto item : items) {
        if (!text.empty()) text += separator;
        text += AssistiveTouchShake::name(item);
    }
    return text;
}

}  // namespace

std::optional<std::string> AssistiveTouchShake::run() {
    // The lock test and the language test both come before the first switch, so a refusal from
    // either leaves the device untouched.
    if (engine.isLocked() == true) throw DeviceLockedError(device.name, "iOS");
    const auto languages = readingLanguages();
    const Size screen = engine.screenSize();
    // The state to leave behind. It turns true only when AssistiveTouch was running and was seen
    // going off, and stays false when it wasn't running or the watch ran out.
    bool wasOn = false;
    if (isAssistiveTouchRunning()) {
        try {
            wasOn = turnOffAndWatch(screen);
        } catch (...) {
            // The failure is held while AssistiveTouch is switched on again, then rethrown
            // unchanged. It may be a cancellation, which is why the switching runs in a task the
            // cancellation doesn't reach.
            const auto failure = std::current_exception();
            assistiveSettingBack([this] { switching.setAssistiveTouch(true); });
            std::rethrow_exception(failure);
        }
    }
    try {
        openMenuAndShake(languages, screen);
    } catch (...) {
        const auto failure = std::current_exception();
        // openMenuAndShake may have failed before or after switching AssistiveTouch on, so the
        // wanted state is set outright instead of being worked out from how far it got.
        assistiveSettingBack([this, wasOn] { switching.setAssistiveTouch(wasOn); });
        std::rethrow_exception(failure);
    }
    NotificationCenter::defaultCenter().post(std::string(NotificationName::deviceShaken),
                                             {{"udid", device.udid.text()}});
    // openMenuAndShake leaves AssistiveTouch on, which is already the state to leave behind here.
    if (wasOn) return std::nullopt;
    try {
        // The shake is done by now, so a cancellation only cuts this pause short; the switching
        // off below still has to happen.
        assistiveWait(1.5);
    } catch (const CancellationError&) {
    }
    std::optional<std::string> note;
    // The task writes to the local note through a reference, so the wait has to come before the
    // return. Unlike assistiveSettingBack, it reports a failure: the shake succeeded, and the user
    // is told what stays on the screen instead of getting an error.
    auto task = Task<void>::spawn(
        [this, &note] {
            try {
                switching.setAssistiveTouch(false);
            } catch (const std::exception& error) {
                note = "AssistiveTouch couldn't be turned off again (" + displayDescription(error) +
                       "): its button stays on the screen. Turn it off in Settings › Accessibility › Touch › "
                       "AssistiveTouch.";
            }
        },
        "AssistiveTouch off");
    task.wait();
    return note;
}

std::vector<std::string> AssistiveTouchShake::readingLanguages() {
    const auto language = switching.language();
    auto languages = recognitionLanguages(language, assistiveRecognizerLanguages());
    // Tests for none, not for an empty list: an empty list asks for the recogniser's defaults and
    // the shake goes on.
    if (languages) return *languages;
    const auto english = LocaleServices::englishDisplayName(*language).value_or(*language);
    throw TolvaneError::refusal(
        ToolErrorCode::unsupported,
        device.name + " is set to " + english +
            ": Tolvane shakes an iPhone or iPad by choosing Shake in AssistiveTouch's menu, which it reads off the "
            "screen, and its text recognition doesn't read " +
            english + ". Ask the user to shake it (request_human_action).");
}

bool AssistiveTouchShake::isAssistiveTouchRunning() {
    // The list is fetched anew on each call, which lets turnOffAndWatch poll it. A failure to
    // fetch it goes to the caller.
    const auto processes = engine.processes();
    return std::any_of(processes.begin(), processes.end(),
                       [](const DeviceProcess& process) { return process.name == "assistivetouchd"; });
}

namespace {

// Null when the engine has no surface, so each caller tests the picture before using it.
AssistiveTouchShake::Picture assistivePicture(DeviceEngine& engine) {
    auto surface = engine.surface();
    return surface ? surface->snapshot() : nullptr;
}

TolvaneError assistiveNoPicture(const DeviceRecord& device) {
    return TolvaneError("There's no picture from " + device.name + " yet.");
}

// The screen's text lines, or none when it couldn't be read.
std::optional<std::vector<UIElementInfo>> assistiveScreenText(AssistiveTouchSwitching& switching,
                                                              const std::vector<std::string>& languages) {
    try {
        // Cancellation is passed on ahead of the broader handler, so a cancelled shake isn't
        // mistaken for a screen without readable text.
        return switching.screenText(languages);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool AssistiveTouchShake::turnOffAndWatch(Size screen) {
    // Taken while the button may still be on the screen: its going is found as a difference from
    // this picture, so it has to come before the switch.
    const auto before = assistivePicture(engine);
    if (!before) throw assistiveNoPicture(device);
    switching.setAssistiveTouch(false);
    const auto deadline = assistiveDeadline(offWait);
    std::optional<std::string> processListFailure;
    while (!assistivePassed(deadline)) {
        this_task::checkCancellation();
        // Either of two signs ends the watch: a button-shaped change in the picture, or the
        // process missing from the list. The picture is compared first, so a button seen to leave
        // needs no process list at all.
        if (const auto now = assistivePicture(engine); now && buttonRegion(*before, *now, screen)) {
            // Gives the screen time to settle, since openMenuAndShake soon takes its own reference
            // picture.
            assistiveWait(0.5);
            return true;
        }
        bool running = false;
        try {
            running = isAssistiveTouchRunning();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // A failed listing doesn't end the watch, because a later picture may still show the
            // button gone. The text is kept for the error thrown once the deadline has passed.
            processListFailure = displayDescription(error);
            assistiveWait(0.4);
            continue;
        }
        if (!running) {
            assistiveWait(0.5);
            return true;
        }
        assistiveWait(0.4);
    }
    if (processListFailure)
        throw TolvaneError("Turned AssistiveTouch off on " + device.name +
                           " to find its button, but couldn't tell whether it went off: its button didn't leave the "
                           "screen, and the device's process list failed (" +
                           *processListFailure + ").");
    // Reached when the time ran out with no button-shaped change and no failed listing. That is no
    // error: run goes on with wasOn false and switches AssistiveTouch off at the end.
    return false;
}

void AssistiveTouchShake::openMenuAndShake(const std::vector<std::string>& languages, Size screen) {
    assistiveWait(0.3);
    // This picture has to precede the switch on: whatever waitForButton finds is what has changed
    // since.
    const auto before = assistivePicture(engine);
    if (!before) throw assistiveNoPicture(device);
    switching.setAssistiveTouch(true);
    const auto sighting = waitForButton(*before, screen, 10);
    if (!sighting)
        throw TolvaneError("Turned AssistiveTouch on, but its button never showed on " + device.name +
                           "'s screen (an app in full screen or a video can hide it). Take a screenshot to see the "
                           "screen.");
    // Read while the button shows but its menu is still closed. textItem leaves these lines out,
    // so the word "Device" in the app underneath isn't taken for the entry. If the reading fails
    // the list is empty and nothing is left out.
    const auto linesBefore = assistiveScreenText(switching, languages).value_or(std::vector<UIElementInfo>{});
    const Rect& button = sighting->region;
    // tap takes fractions of the screen: a button centred at 370 points on a screen 400 wide is
    // tapped at 0.925.
    tap(button.midX() / screen.width, button.midY() / screen.height);
    assistiveWait(0.6);
    std::optional<Rect> menu;
    // Compared with the picture that already shows the button, so that the button itself isn't
    // part of the change. Without a picture menu stays none: textItem then has no panel to go by,
    // and closeMenu does nothing.
    if (const auto opened = assistivePicture(engine)) menu = menuRegion(*sighting->picture, *opened, screen);

    std::vector<Item> tapped;
    int navigationTaps = 0;
    // The order is the preference: an opened menu that shows Shake outright is tapped there,
    // without going through Device.
    std::vector<Item> wanted{Item::shake, Item::device};
    // A menu item is looked for for four seconds, and at least three times:
    // where one look (a tree and a reading of the screen) takes seconds, the
    // first may show the screen before the menu came.
    constexpr int fewestLooks = 3;
    auto deadline = assistiveDeadline(4);
    int looks = 0;
    for (;;) {
        this_task::checkCancellation();
        ++looks;
        // Looks in the accessibility tree and taps what it finds. A tree that can't be read, lacks
        // the entry or gives no point to tap answers none, and the recognised text is tried next;
        // cancellation alone gets out.
        auto hit = [&]() -> std::optional<Item> {
            try {
                const auto tree = engine.accessibilityTree(false);
                const Size treeScreen = tree.screenSize().value_or(screen);
                if (const auto found = treeItem(wanted, tree.nodes, treeScreen)) {
                    if (const auto point = found->second.tapPoint()) {
                        // Node positions are in the tree's own coordinates, and touchPoint turns
                        // them into the fractions tap expects, taking the screen's turns into
                        // account.
                        const auto at = tree.touchPoint(*point, engine.orientationTurns(), screen);
                        tap(at.x, at.y);
                        return found->first;
                    }
                }
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
            }
            return std::nullopt;
        }();
        if (!hit) {
            const auto lines = assistiveScreenText(switching, languages);
            if (lines) {
                if (const auto found = textItem(wanted, *lines, menu, linesBefore)) {
                    const Point centre = found->second.frame.center();
                    // Recognised lines are placed in points, so their centre is divided by the
                    // screen's size, with no turning as for a tree node.
                    tap(centre.x / screen.width, centre.y / screen.height);
                    hit = found->first;
                }
            }
        }
        if (!hit) {
            assistiveWait(0.3);
            // Both limits must be used up. With looks of 3 seconds, the second ends at about 6,
            // past the deadline, yet a third is still made; with quick looks the four seconds
            // decide.
            if (!assistivePassed(deadline) || looks < fewestLooks) continue;
            // Closed before the error is thrown, so the menu isn't left over the user's screen.
            // closeMenu swallows its own failures, so the error below still reaches the caller.
            closeMenu(menu, *sighting->picture, screen);
            const std::string opened =
                tapped.empty() ? "opened its menu" : "opened " + assistiveNames(tapped, " › ");
            throw TolvaneError("Tapped " + device.name + "'s AssistiveTouch button and " + opened +
                               ", but found no " + assistiveNames(wanted, " or ") +
                               " item in it. Take a screenshot to see the menu.");
        }
        if (*hit == Item::shake) return;
        tapped.push_back(*hit);
        // The longest way is Device, More, Shake, which takes two taps before the last. This bound
        // keeps the walk from going round in the menu.
        if (navigationTaps >= 2) throw TolvaneError("AssistiveTouch's menu on " + device.name + " has no Shake item.");
        ++navigationTaps;
        // After Device, Shake is still looked for before More; after More, only Shake is left to
        // find.
        wanted = *hit == Item::device ? std::vector<Item>{Item::shake, Item::more} : std::vector<Item>{Item::shake};
        // Each level of the menu gets four seconds and three looks of its own.
        deadline = assistiveDeadline(4);
        looks = 0;
    }
}

std::optional<AssistiveTouchShake::ButtonSighting> AssistiveTouchShake::waitForButton(const RGBAImage& before,
                                                                                      Size screen, double timeout) {
    const auto deadline = assistiveDeadline(timeout);
    while (!assistivePassed(deadline)) {
        this_task::checkCancellation();
        if (const auto now = assistivePicture(engine); now && buttonRegion(before, *now, screen)) {
            // Seen twice, 0.4 s apart: a button, not a passing change.
            assistiveWait(0.4);
            // The region is measured again in the second picture, and that picture is handed over
            // with it, so the two belong together. If the button isn't there the second time, the
            // watch goes on until the timeout.
            if (auto again = assistivePicture(engine)) {
                if (const auto region = buttonRegion(before, *again, screen))
                    return ButtonSighting{*region, std::move(again)};
            }
        }
        assistiveWait(0.25);
    }
    return std::nullopt;
}

void AssistiveTouchShake::tap(double x, double y) {
    // A division by an empty screen size gives infinity or NaN, which becomes 0; std::clamp alone
    // would let NaN through. A position of 1.2 becomes 1.
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    engine.tap(NormalizedPoint{unit(x), unit(y)});
    // Settling and pausing before the return means the next picture or tree is taken after the tap
    // has had time to act.
    engine.settle();
    assistiveWait(0.4);
}

void AssistiveTouchShake::closeMenu(const std::optional<Rect>& menu, const RGBAImage& before, Size screen) {
    if (!menu) return;
    try {
        const auto now = assistivePicture(engine);
        if (!now) return;
        // The menu may have closed by itself. Unless a menu-sized change still overlaps the place
        // recorded earlier, nothing is tapped, since the tap would land in the app underneath.
        const auto open = menuRegion(before, *now, screen);
        if (!open || !open->intersects(*menu)) return;
        // Aims 30 points above the panel, but at least 2 points down the screen: a top edge at 200
        // gives 170, and one at 10 gives 2.
        tap(menu->midX() / screen.width, std::max(2.0, menu->minY() - 30) / screen.height);
    } catch (...) {
    }
}

}  // namespace tolvane
