// press_button, system_gesture, go_back, rotate, fold and turn_crown: each
// resolves the device, checks its arguments, makes one engine call and
// answers one sentence. The engines decide how a request reaches their
// kind of device and refuse what it lacks in their own words.
#include "devicetools/ButtonTools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "devices/DevicePose.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/Shake.h"
#include "engine/CrownTurning.h"
#include "engine/DeviceEngine.h"
#include "engine/FoldingFacts.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "screentools/PromptHandoff.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// The swipe in from the left edge that goes back where no back control shows.
const std::vector<NormalizedPoint> buttonToolsEdgeSwipe{{0.004, 0.5}, {0.7, 0.5}};
// In this time the finger covers about 70% of the width: on a screen 400 points wide, from 1.6 to
// 280.
constexpr double buttonToolsEdgeSwipeSeconds = 0.3;
// The crown's amounts, in points.
constexpr double buttonToolsCrownLimit = 2000;
// How long go_home waits for the tree that tells whether Control Center shows.
constexpr double controlCenterLook = 2;
// How long an Android phone's shade may take to show once asked for, and
// how often the screen is read meanwhile.
constexpr auto shadeLook = std::chrono::seconds(3);
// The pause between two reads, on top of the time each read takes, so three seconds allow about
// fifteen reads at most.
constexpr auto shadeLookPoll = std::chrono::milliseconds(200);

struct ButtonToolsPosture {
    const char* name;
    double angle;
};
// fold compares the names exactly, so "half_open" gives 130 degrees while "Half_Open" is refused.
// A posture added here also has to go into the refusal texts in fold, which spell the names out.
constexpr ButtonToolsPosture buttonToolsPostures[] = {{"closed", 0}, {"half_open", 130}, {"open", 180}};

// What press_button is given.
struct PressButtonArguments {
    std::optional<std::string> device;
    std::optional<std::string> button;  // a HardwareButton's raw value
    ScreenAfterArgument then;
    static PressButtonArguments read(const nlohmann::json& arguments) {
        // The values fill the fields in the order they are declared. Device and button have the
        // same type, so swapping two of them would still compile.
        return {deviceArgument(arguments), stringArgument("button", arguments),
                ScreenAfterArgument::read(arguments)};
    }
};

// What system_gesture is given.
struct SystemGestureArguments {
    std::optional<std::string> device;
    // Kept as text because "shake" is handled apart from the SystemGesture values. There is no
    // screen argument here: systemGesture answers with a sentence alone.
    std::optional<std::string> gesture;  // "shake" or a SystemGesture's raw value
    static SystemGestureArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("gesture", arguments)};
    }
};

// What go_back is given.
struct GoBackArguments {
    std::optional<std::string> device;
    ScreenAfterArgument then;
    static GoBackArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), ScreenAfterArgument::read(arguments)};
    }
};

// What rotate is given.
struct RotateArguments {
    std::optional<std::string> device;
    std::optional<std::string> orientation;  // a DeviceOrientation's raw value
    static RotateArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("orientation", arguments)};
    }
};

// What fold is given: an angle, else a posture.
struct FoldArguments {
    std::optional<std::string> device;
    // Wins over the posture: when both are given, fold doesn't look at the posture, not even to
    // check its name.
    std::optional<double> angle;         // degrees, 0 closed to 180 open flat
    std::optional<std::string> posture;  // closed, half_open or open
    static FoldArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), numberArgument("angle", arguments),
                stringArgument("posture", arguments)};
    }
};

// What turn_crown is given.
struct TurnCrownArguments {
    std::optional<std::string> device;
    std::optional<double> amount;  // points; above 0 turns down, below 0 up
    static TurnCrownArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), numberArgument("amount", arguments)};
    }
};

// Puts the sentence first and whatever screenAfter gives behind it. Handlers call it after their
// engine call, so what it adds belongs to the screen after the action. context.listings is
// dereferenced and must be set.
std::vector<MCPContent> buttonToolsAnswer(std::string sentence, const ScreenAfterArgument& then,
                                          const DeviceRecord& device, DeviceEngine& engine,
                                          const ToolContext& context) {
    std::vector<MCPContent> answer{MCPContent::makeText(std::move(sentence))};
    auto after = screenAfter(then, device, engine, *context.listings);
    answer.insert(answer.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
    return answer;
}

std::vector<MCPContent> buttonToolsSentence(std::string text) { return {MCPContent::makeText(std::move(text))}; }

// Cuts the fraction off towards zero instead of rounding, so 187.9 reads "187". The value has to
// be finite and fit into 64 bits, or the cast is undefined.
std::string buttonToolsWhole(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

// An argument refused before anything reached the device.
TolvaneError buttonToolsBadArgument(std::string text) {
    // Builds the error without throwing it; the caller throws. It is meant for checks made ahead
    // of the engine call, as its last two arguments are fixed here.
    return TolvaneError(std::move(text), ToolErrorCode::invalidArguments, false);
}

// What the device has no control for: nothing reached it.
TolvaneError buttonToolsCannot(std::string text) {
    return TolvaneError(std::move(text), ToolErrorCode::unsupported, false);
}

// The case of E whose raw value `name` is, exactly; else the plain refusal
// `unknown`.
template <class E>
E buttonToolsNamed(const std::optional<std::string>& name, const char* unknown) {
    // A missing name and an unknown one end in the same refusal, so handlers needn't test the
    // optional first.
    const auto value = name ? fromRawValue<E>(*name) : std::nullopt;
    if (!value) throw buttonToolsBadArgument(unknown);
    return *value;
}

// Trees mark a button by its type or by a trait, and either one is enough.
bool buttonToolsIsButton(const AccessibilityTree::Node& node) { return node.type == "Button" || node.hasTrait("Button"); }

// The back control found on the screen as it is now, or none when the tree
// can't be read, may still show an earlier screen, or shows none.
std::optional<AccessibilityTree::Node> buttonToolsBackControl(DeviceEngine& engine, const Size& screen,
                                                           AccessibilityTree& tree) {
    try {
        // The tree is handed out through the reference because goBack needs the very tree the node
        // came from to turn its point into a touch. The node itself is returned as a copy.
        tree = engine.accessibilityTree(true);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // An unreadable tree is no failure of go_back: goBack swipes from the edge instead.
        // Cancellation is let through above, so that a cancelled call sends no swipe.
        return std::nullopt;
    }
    // A tap placed by an earlier screen's tree could hit something else on the present one, so the
    // edge swipe is preferred.
    if (tree.isLikelyStale) return std::nullopt;
    // The size backButton tests visibility against: the display's as the tree gives it, else the
    // application's, else the engine's screen size.
    const Size size = tree.displaySize ? *tree.displaySize : tree.applicationSize().value_or(screen);
    auto node = backButton(tree, size.width, size.height);
    // goBack dereferences the tap point without a test of its own, so a node that has none must
    // not leave here.
    if (!node || !node->tapPoint()) return std::nullopt;
    return node;
}

// The key an Android device is sent for a button named after another
// family's, where the name doesn't say it.
std::optional<std::string_view> androidKeyOf(HardwareButton button) {
    switch (button) {
        case HardwareButton::siri: return "Assist";
        case HardwareButton::select: return "D-pad Center";
        case HardwareButton::menu: return "Back";
        // For the other buttons pressButton answers with the plain sentence, without naming an
        // Android key.
        default: return std::nullopt;
    }
}

// Whether the screen shows Control Center now, as its tree tells; false
// when no tree comes in time.
bool showsControlCenter(const std::shared_ptr<DeviceEngine>& engine) {
    // Waits at most controlCenterLook, 2 seconds. False therefore covers "not shown" and "not
    // known" alike, and go_home goes ahead in both cases.
    const auto read = awaitTreeRead(engine, controlCenterLook);
    return read.kind == TreeRead::Kind::tree && read.reading && read.reading->showsControlCenter();
}

// Whether an Android phone's screen shows its shade, read until it does or
// for shadeLook; none when no tree came meanwhile.
std::optional<bool> showsShade(const std::shared_ptr<DeviceEngine>& engine) {
    const auto clock = Clock::shared();
    const auto deadline = clock->monotonic() + shadeLook;
    // Has three states: none until a tree is read, then false while the trees read don't show the
    // shade. A later read that fails doesn't take false back to none.
    std::optional<bool> shown;
    for (;;) {
        const std::chrono::duration<double> left = deadline - clock->monotonic();
        // A read gets the time left, but at least 0.2 seconds, so one begun 0.05 seconds before
        // the deadline still has a chance. The whole wait can thus run slightly past three
        // seconds.
        const auto read = awaitTreeRead(engine, std::max(left.count(), 0.2));
        if (read.kind == TreeRead::Kind::tree && read.reading) {
            if (read.reading->showsAndroidShade()) return true;
            shown = false;
        }
        // Tested after the read instead of before it, so the screen is read at least once, and no
        // pause follows the last read.
        if (clock->monotonic() >= deadline) return shown;
        clock->sleep(shadeLookPoll);
    }
}

// What system_gesture answers for an Android phone's shade: what its screen
// shows once the gesture was sent.
std::string shadeAnswer(const DeviceRecord& device, SystemGesture gesture, std::optional<bool> shown) {
    // Picks the wording for both shades: "Quick Settings show" and "closes them", against "the
    // notification shade shows" and "closes it".
    const bool settings = gesture == SystemGesture::controlCenter;
    const std::string performed = "Performed " + std::string(title(gesture));
    const std::string what = settings ? "Quick Settings" : "the notification shade";
    const std::string shows = settings ? " show" : " shows";
    // None has to be dealt with before the value is dereferenced below. It means the screen
    // couldn't be read, which is a different answer from a screen read and found without the
    // shade.
    if (!shown)
        return performed + ", but " + shownName(device) + "'s screen couldn't be read to see whether " + what + shows +
               ": take a screenshot to check.";
    if (*shown)
        return performed + ": " + what + shows + " on " + shownName(device) +
               " (go_back or press_button home closes " + (settings ? "them" : "it") + ").";
    return "Sent " + std::string(title(gesture)) + " to " + shownName(device) + ", but its screen doesn't show " + what +
           ": a locked phone, or an app pinned to the screen, keeps the shade from coming down. Take a screenshot to "
           "see what it shows.";
}

}  // namespace

std::optional<AccessibilityTree::Node> backButton(const AccessibilityTree& tree, double width, double height) {
    // Holds pointers into the tree's own nodes, which stay valid while this function runs; what is
    // returned is a copy, so the caller doesn't depend on them.
    std::vector<const AccessibilityTree::Node*> candidates;
    for (const auto& node : tree.nodes)
        if (node.isEnabled && node.tapPoint() && buttonToolsIsButton(node) && node.isVisible(Size{width, height}))
            candidates.push_back(&node);
    // The identifier is tried over all candidates before any label, so a "BackButton" late in the
    // tree wins over an earlier button labelled "Back". It also doesn't depend on the app's
    // language.
    for (const auto* node : candidates)
        if (node->identifier == "BackButton") return *node;
    for (const auto* node : candidates) {
        if (!node->label) continue;
        // The whole folded label has to match: "Go Back" does, "Back to Inbox" doesn't. Buttons
        // labelled in other languages are found by their identifier only.
        const auto label = AccessibilityTree::foldedForMatching(*node->label);
        if (label == "back" || label == "go back") return *node;
    }
    return std::nullopt;
}

std::vector<MCPContent> pressButton(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = PressButtonArguments::read(json);
    // The pair keeps the engine alive for the whole call, and device and engine below are
    // references into it. As it comes before the button is checked, a device that can't be
    // resolved is reported first.
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    const auto button = buttonToolsNamed<HardwareButton>(arguments.button, "Unknown button");
    engine.press(button);
    // Marked after the press, so a press the engine refuses by throwing isn't recorded as an
    // agent's action.
    context.host->markAgentAction(device);
    std::string text;
    if (button == HardwareButton::lock) {
        const auto advice = onlyUserCanUnlock(&device,
                                              device.isAndroid() ? "PIN, pattern or password" : "Face ID or passcode",
                                              promptHandling("passcode", device.udid.text()));
        // Says "If" because nothing here reads whether the device is locked after the press.
        text = "Pressed Lock. If that locked " + device.name + ", " + advice + " when you need it unlocked.";
    } else if (const auto key = device.isAndroid() ? androidKeyOf(button) : std::nullopt) {
        // Names the key that was really sent when the button's own name would mislead: for menu on
        // Android the sentence ends with "the Back key".
        text = "Pressed " + std::string(title(button)) + " (on Android, the " + std::string(*key) + " key).";
    } else {
        text = "Pressed " + std::string(title(button)) + ".";
    }
    return buttonToolsAnswer(std::move(text), arguments.then, device, engine, context);
}

std::vector<MCPContent> systemGesture(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SystemGestureArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    const auto& name = arguments.gesture;
    // Taken before the name is looked up among the gestures, since shaking goes through shake and
    // not through engine.perform. A missing name doesn't equal "shake" and goes on to the refusal
    // below.
    if (name == "shake") {
        // A note means the shake worked but left something for the user to know, so it is added
        // after the success sentence.
        const auto note = shake(device, engine);
        context.host->markAgentAction(device);
        return buttonToolsSentence("Shook " + device.name + "." + (note ? " " + *note : std::string()));
    }
    const auto gesture = name ? fromRawValue<SystemGesture>(*name) : std::nullopt;
    // Being a SystemGesture isn't enough: the gesture must also be among those offered to agents.
    // One that isn't gets the same refusal as an unknown name.
    const auto& offered = agentSystemGestures();
    if (!gesture || std::find(offered.begin(), offered.end(), *gesture) == offered.end())
        throw buttonToolsBadArgument("Unknown gesture");
    // Has to be read before the gesture, which may close Control Center and so remove what is
    // asked about. The test for go_home comes first, so other gestures don't pay for a tree read
    // of up to two seconds.
    const bool closesControlCenter = *gesture == SystemGesture::goHome && showsControlCenter(resolved.second);
    engine.perform(*gesture);
    context.host->markAgentAction(device);
    // Android's shade comes down as the phone lets it: the answer says what
    // its screen shows.
    if (device.isAndroid() && (*gesture == SystemGesture::controlCenter || *gesture == SystemGesture::notificationCenter))
        return buttonToolsSentence(shadeAnswer(device, *gesture, showsShade(resolved.second)));
    // Reached by the gestures whose effect isn't read back from the screen, so the sentence says
    // what was performed and not what shows.
    const std::string performed = "Performed " + std::string(title(*gesture));
    // Up from the bottom while Control Center shows only closes it.
    if (closesControlCenter)
        return buttonToolsSentence(performed + ", which closed Control Center: what it covered is in front again, "
                                               "not the Home Screen. Perform go_home again to go there.");
    return buttonToolsSentence(performed + ".");
}

std::vector<MCPContent> goBack(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = GoBackArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    // An engine with a Back button of its own is asked directly: no tree is read and no control is
    // looked for.
    if (engine.hasBackButton()) {
        engine.goBack();
        context.host->markAgentAction(device);
        return buttonToolsAnswer("Pressed Back.", arguments.then, device, engine, context);
    }
    if (device.isVision())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name +
                                        " is an Apple Vision Pro: visionOS has no Back gesture. Tap the back button "
                                        "at the top left of the app's window (take_screenshot shows it; "
                                        "list_elements reads the screen with OCR).");
    // The way from here on is to find a back control and tap it, else to swipe in from the left
    // edge.
    const Size screen = engine.screenSize();
    AccessibilityTree tree;
    if (const auto node = buttonToolsBackControl(engine, screen, tree)) {
        // This point is in the tree's coordinates and is the one named in the answer; the tap uses
        // its converted form, which touchPoint gives as fractions of the screen.
        const Point at = *node->tapPoint();
        const auto touch = tree.touchPoint(at, engine.orientationTurns(), screen);
        // Keeps a point just past an edge on the screen: -0.01 becomes 0 and 1.02 becomes 1.
        engine.tap({std::clamp(touch.x, 0.0, 1.0), std::clamp(touch.y, 0.0, 1.0)});
        context.host->markAgentAction(device);
        // An empty label counts as none, so the answer doesn't read as a tap on an empty pair of
        // quotes.
        const std::string what =
            node->label && !node->label->empty() ? "\"" + *node->label + "\"" : std::string("the back button");
        return buttonToolsAnswer("Tapped " + what + " (" + node->type + ") at (" + buttonToolsWhole(at.x) + ", " +
                                      buttonToolsWhole(at.y) + ").",
                                  arguments.then, device, engine, context);
    }
    // Reached when the tree shows no back control, but also when it couldn't be read or may be
    // stale. Nothing checks what the swipe did, so the answer asks the agent to look.
    engine.swipe(buttonToolsEdgeSwipe, buttonToolsEdgeSwipeSeconds, 0);
    context.host->markAgentAction(device);
    return buttonToolsAnswer(
        "No back button on screen, so swiped in from the left edge. Check with list_elements or take_screenshot: "
        "on a screen with nothing to go back to, it may have done nothing.",
        arguments.then, device, engine, context);
}

std::vector<MCPContent> rotate(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = RotateArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    const auto orientation =
        buttonToolsNamed<DeviceOrientation>(arguments.orientation, "Unknown orientation");
    // Returns a note when there is more to say about the turn; a refusal comes as an exception and
    // leaves the action unmarked.
    const auto note = engine.rotate(orientation);
    context.host->markAgentAction(device);
    const std::string wire(rawValue(orientation));
    // In these two cases the device was turned, but the screen stayed or wasn't confirmed to
    // follow, so the answer says "Turned the device to" and not "Rotated to". Other notes follow
    // the usual sentence.
    if (note && (note->kind == RotationNote::Kind::screenStayed || note->kind == RotationNote::Kind::screenUnconfirmed))
        return buttonToolsSentence("Turned the device to " + wire + ". " + note->answer());
    return buttonToolsSentence("Rotated to " + wire + "." + (note ? " " + note->answer() : std::string()));
}

std::vector<MCPContent> fold(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = FoldArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    // A fold posture or a pose is enough to show that the device has a hinge. Only when the engine
    // gives neither is a native engine asked through FoldKnowing; one that doesn't implement it
    // gives null and the device is refused.
    if (!engine.foldPosture() && !engine.pose()) {
        auto* knowing = engine.kind() == EngineKind::native ? dynamic_cast<FoldKnowing*>(&engine) : nullptr;
        if (!knowing || !knowing->knownToFold())
            throw buttonToolsCannot(device.name +
                                    " doesn't fold: fold moves the hinge of a foldable device only. Name a foldable "
                                    "with device, or turn this one with rotate.");
    }
    double angle = 0;
    if (const auto& given = arguments.angle) {
        // Written as a negated range so that NaN is refused too: both comparisons are false for
        // it, while "less than 0 or more than 180" would let it through. 0 and 180 themselves are
        // accepted.
        if (!(*given >= 0 && *given <= 180))
            throw buttonToolsBadArgument("angle is from 0 (closed) to 180 (open flat)");
        angle = *given;
    } else {
        const auto& posture = arguments.posture;
        if (!posture)
            throw buttonToolsBadArgument("Give an angle (0\u2013180) or a posture (closed, half_open, open)");
        // With no match the search answers the table's end, which must be tested before the row's
        // angle is read.
        const auto* row = std::find_if(std::begin(buttonToolsPostures), std::end(buttonToolsPostures),
                                       [&](const ButtonToolsPosture& p) { return *posture == p.name; });
        if (row == std::end(buttonToolsPostures))
            throw buttonToolsBadArgument("posture is closed, half_open or open");
        angle = row->angle;
    }
    // All arguments are checked by now, so a refused call doesn't move the hinge.
    engine.setHinge(angle);
    context.host->markAgentAction(device);
    DevicePose pose;
    // The pose is asked for after the move, so the summary tells what the engine reports. Without
    // a report, the angle asked for stands in.
    if (const auto reported = engine.pose()) {
        pose = *reported;
    } else {
        pose.hingeAngle = angle;
    }
    std::string text = device.name + ": " + pose.summary() + ".";
    if (engine.kind() == EngineKind::simulator) {
        // The answer mentions the panel only when a simulator's engine implements PanelKeeping and
        // names a screen it kept on; otherwise the sentence stays as it is.
        if (const auto* keeping = dynamic_cast<const PanelKeeping*>(&engine)) {
            if (const auto panel = keeping->screenKeptOn())
                text += " The simulator kept its " + *panel +
                        " screen on, as iPhone Duo simulators sometimes do after a fold; take_screenshot shows that "
                        "screen. Restarting the simulator resets it.";
        }
    }
    return buttonToolsSentence(std::move(text));
}

std::vector<MCPContent> turnCrown(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TurnCrownArguments::read(json);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    if (device.isVision())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name +
                                        " is an Apple Vision Pro: turning its Digital Crown (immersion) isn't "
                                        "available here; press_button home presses it.");
    // Null when the engine can't turn a crown. The device must also be a watch, and both are
    // tested before the amount, so a phone given a bad amount hears about the crown first.
    auto* crown = dynamic_cast<CrownTurning*>(&engine);
    if (!device.isWatch() || !crown)
        throw buttonToolsCannot(device.name +
                                " has no Digital Crown: turn_crown turns an Apple Watch's only. Scroll this device "
                                "with scroll or swipe, or name a watch with device.");
    const auto& amount = arguments.amount;
    // Refuses NaN through the second test: NaN differs from 0, but its absolute value isn't at
    // most 2000. An amount of -2000 passes and 2000.5 doesn't.
    if (!amount || !(*amount != 0 && std::abs(*amount) <= buttonToolsCrownLimit))
        throw buttonToolsBadArgument("amount is a number of points from -2000 to 2000 (not 0)");
    crown->turnCrown(*amount);
    context.host->markAgentAction(device);
    // The direction goes into the word and the size is rounded to whole points: -149.6 reads "up
    // by 150 points", while the crown was turned by the exact amount.
    return buttonToolsSentence("Turned " + device.name + "'s Digital Crown " + (*amount > 0 ? "down" : "up") + " by " +
                    std::to_string(std::llround(std::abs(*amount))) + " points.");
}

}  // namespace tolvane::TolvaneTools
