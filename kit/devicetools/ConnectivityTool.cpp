/*
 * Turns a device's Wi-Fi and Bluetooth on or off and reports which of them really changed.
 * setConnectivity checks the request and the device, then either asks the engine directly or, for
 * a native engine, goes through switchInSettings. That function remembers the app in front, opens
 * the radio's page and hands over to toggleSettingsSwitch, which polls element trees, taps, and
 * polls again until the switch reads the wanted state. Nothing is kept between calls. Both polling
 * loops run against deadlines of the shared monotonic clock, and failed tree reads count as "not
 * yet" while cancellation is kept apart from them.
 */
#include "devicetools/ConnectivityTool.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clirecords/CLIConnectivity.h"
#include "clirecords/CLIRecords.h"
#include "devices/DeviceRecord.h"
#include "devices/NativeTransport.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/DeviceEngine.h"
#include "engine/LinkReporting.h"
#include "foundation/Clock.h"
#include "foundation/HostWords.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "handoffs/AlertButtonTitles.h"
#include "handoffs/AlertDetection.h"
#include "handoffs/LockedDeviceGuard.h"
#include "mcp/MCPCall.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ForegroundApp.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

using Seconds = std::chrono::duration<double>;

// What set_connectivity is given: each radio to turn on (true) or off
// (false), none for one to leave as it is.
struct SetConnectivityArguments {
    std::optional<std::string> device;
    std::optional<bool> wifi;
    std::optional<bool> bluetooth;
    static SetConnectivityArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), boolArgument("wifi", arguments),
                boolArgument("bluetooth", arguments)};
    }
};

constexpr const char* connectivitySettingsBundle = "com.apple.Preferences";
constexpr Seconds connectivitySwitchSearch{6};
// Covers everything after the first tap, including the answer to a turn-off alert; the confirming
// tap doesn't start it anew.
constexpr Seconds connectivityConfirmation{8};
constexpr double connectivityNewerTreeWait = 1;  // seconds
constexpr Seconds connectivityPauseLength{0.3};

std::string connectivityNormalized(std::string_view text) { return AccessibilityTree::foldedForMatching(text); }

const char* onOff(bool on) { return on ? "on" : "off"; }

// The words of a switch's label that name the radio.
std::vector<std::string_view> connectivityKeywords(DeviceRadio radio) {
    // Keywords must be lowercase letters only, because settingsSwitch folds a label and drops
    // everything but letters before it searches: "Wi-Fi" becomes "wifi". A keyword with a hyphen
    // or blank would never match.
    if (radio == DeviceRadio::wifi) return {"wifi", "wlan"};
    return {"bluetooth"};
}

// The labels that confirm turning a radio off, in the languages iOS asks in.
const std::set<std::string>& connectivityTurnOffWords() {
    // Built once, on first use. The words pass through the same alertTitleKey as the button labels
    // in turnOffButton; without that, accents or capitals would keep equal words apart.
    static const std::set<std::string> words = [] {
        std::set<std::string> normalized;
        for (const char* word : {"Off", "Désactiver", "Ausschalten", "Deaktivieren", "Desactivar", "Apagar",
                                 "Disattiva", "Spegni", "Desligar", "Desativar", "Выключить", "Отключить",
                                 "オフにする", "关闭", "關閉", "끄기", "Tắt", "Uitschakelen", "Kapat", "Wyłącz"})
            normalized.insert(alertTitleKey(word));
        return normalized;
    }();
    return words;
}

Clock::Instant connectivityDeadline(Seconds limit) {
    return Clock::shared()->monotonic() + std::chrono::duration_cast<Clock::Instant::duration>(limit);
}

// The deadline itself already counts as passed.
bool connectivityPassed(Clock::Instant deadline) { return Clock::shared()->monotonic() >= deadline; }

void connectivityPause() {
    Clock::shared()->sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(connectivityPauseLength));
}

// The size the tree's finders measure the screen with.
Size connectivityFinderSize(const AccessibilityTree& tree, Size screen) {
    // Visibility is judged in the tree's own points, so a size the tree carries comes before the
    // engine's screen size, which may be on another scale.
    if (tree.displaySize) return *tree.displaySize;
    if (auto application = tree.applicationSize()) return *application;
    return screen;
}

// A tree point as the engine takes it, kept on the screen.
NormalizedPoint connectivityTouch(const AccessibilityTree& tree, Point point, DeviceEngine& engine, Size screen) {
    return tree.touchPoint(point, engine.orientationTurns(), screen).clamped();
}

std::string connectivityAlertSentence(const DeviceRecord& device, DeviceRadio radio, const AlertOnScreen& alert) {
    std::string sentence =
        "Tapped " + device.name + "'s " + std::string(title(radio)) + " switch in Settings, and iOS shows an alert";
    // An alert without a title, or with an empty one, is described by its buttons alone, so no
    // empty quotes appear. Buttons labelled Cancel and OK give ("Cancel", "OK").
    if (alert.title && !alert.title->empty()) sentence += " \"" + text::escapedForDisplay(*alert.title) + "\"";
    sentence += " (";
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        if (i > 0) sentence += ", ";
        sentence += "\"" + text::escapedForDisplay(alert.buttons[i].label) + "\"";
    }
    sentence += ") that Tolvane doesn't answer for you. Answer it with handle_alert (or ask the user), then check the "
                "switch.";
    return sentence;
}

// The app to bring back after Settings: the app in front now, unless that
// is Settings itself, the Home Screen or an app nobody can name.
std::optional<std::string> connectivityAppInFront(const std::shared_ptr<DeviceEngine>& engine) {
    AccessibilityTree tree;
    try {
        tree = engine->accessibilityTree(true);
    } catch (const CancellationError&) {
        // Cancellation has to reach the caller. Any other failure to read the tree only means that
        // there is no app to bring back, which must not stop the switching.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const auto& node : tree.nodes) {
        // The first node that has a pid or is an Application decides: every path below returns, so
        // later nodes aren't consulted.
        if (!node.pid && node.type != "Application") continue;
        std::optional<std::int64_t> pid;
        // A pid below 1 names no app process and is dropped; the lookup then has the label alone
        // to go by.
        if (node.pid && *node.pid >= 1) pid = node.pid;
        const auto front = foregroundIdentity(node.label.value_or(""), pid, true, engine);
        if (front.app.kind != ForegroundApp::Kind::app) return std::nullopt;
        const auto& bundleID = front.app.identity.bundleID;
        // With Settings in front already there is nothing to restore, and the radio's page simply
        // stays open.
        if (!bundleID || *bundleID == connectivitySettingsBundle) return std::nullopt;
        return bundleID;
    }
    return std::nullopt;
}

}  // namespace

bool canTurnOffWiFi(const DeviceRecord& device, DeviceEngine& engine) {
    if (!device.usbDeviceID) return false;
    if (nativeTransport(device, preferredNativeTransport(*UserDefaults::standard())) == NativeTransport::wifi)
        return false;
    // An engine that can't report its link counts as not being on USB: in doubt the answer is
    // false, and switchInSettings refuses rather than risk cutting the connection.
    const auto* reporting = dynamic_cast<const LinkReporting*>(&engine);
    return reporting && reporting->link() == "USB";
}

std::optional<AccessibilityTree::Node> settingsSwitch(DeviceRadio radio, const AccessibilityTree& tree, double width,
                                                      double height) {
    const Size screen{width, height};
    std::optional<AccessibilityTree::Node> first;
    for (const auto& node : tree.nodes) {
        if (node.type != "Switch" || !node.isVisible(screen)) continue;
        // Kept as the fallback for a page whose label names the radio in words the keywords lack.
        if (!first) first = node;
        std::u32string letters;
        // Dropping hyphens, blanks and digits lets one keyword cover several spellings: "Wi-Fi"
        // and "Wi Fi" both end up as "wifi".
        for (char32_t c : text::toUTF32(connectivityNormalized(node.label.value_or(""))))
            if (text::isAlphabetic(c)) letters += c;
        const auto label = text::fromUTF32(letters);
        for (auto keyword : connectivityKeywords(radio))
            if (label.find(keyword) != std::string::npos) return node;
    }
    return first;
}

std::optional<AlertButton> turnOffButton(const std::vector<AlertButton>& buttons) {
    for (const auto& button : buttons) {
        // Compared as alert titles are: folded, trimmed, typographic apostrophes plain.
        const auto label = alertTitleKey(button.label);
        // "turn off" may stand anywhere in the label, so "Turn Off Wi-Fi" matches. The words of
        // the set must equal the whole label, which keeps a longer sentence that merely contains
        // one of them from being tapped.
        if (label.find("turn off") != std::string::npos || connectivityTurnOffWords().contains(label)) return button;
    }
    return std::nullopt;
}

std::optional<std::pair<AccessibilityTree, AccessibilityTree::Node>> waitForSwitch(DeviceRadio radio,
                                                                                  DeviceEngine& engine) {
    const auto deadline = connectivityDeadline(connectivitySwitchSearch);
    try {
        while (!connectivityPassed(deadline) && !this_task::isCancelled()) {
            auto seen = [&]() -> std::optional<std::pair<AccessibilityTree, Size>> {
                try {
                    auto tree = engine.accessibilityTree(true);
                    // A tree that is likely stale may still show the page before Settings opened,
                    // so it is treated like a failed read and fetched again.
                    if (tree.isLikelyStale) return std::nullopt;
                    const Size screen = engine.screenSize();
                    return std::make_pair(std::move(tree), screen);
                } catch (const CancellationError&) {
                    throw;
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }();
            if (seen) {
                auto& [tree, screen] = *seen;
                const Size size = connectivityFinderSize(tree, screen);
                auto node = settingsSwitch(radio, tree, size.width, size.height);
                // A switch whose value is neither "1" nor "0" can't be compared with the wanted
                // state yet, so the search goes on until it can or time runs out.
                if (node && (node->type == "Switch" || node->type == "Toggle" || node->type == "CheckBox") &&
                    (node->value == "1" || node->value == "0"))
                    return std::make_pair(std::move(tree), std::move(*node));
            }
            connectivityPause();
        }
    } catch (const CancellationError&) {
    }
    // Reached by the deadline and by cancellation alike; the caller gets none for both.
    return std::nullopt;
}

bool toggleSettingsSwitch(DeviceRadio radio, bool on, const DeviceRecord& device, DeviceEngine& engine) {
    const std::string radioName(title(radio));
    auto found = waitForSwitch(radio, engine);
    if (!found)
        throw TolvaneError("Opened Settings › " + radioName + " on " + device.name + ", but found no " + radioName +
                           " switch there. Take a screenshot to see the page.");
    const auto& [shownTree, shownSwitch] = *found;
    // A tap flips the switch whatever its state, so one that is already right must not be touched.
    // True tells the caller that nothing was changed.
    if (shownSwitch.isOn() == on) return true;

    const Size screen = engine.screenSize();
    const auto point = shownSwitch.tapPoint();
    if (!point) throw TolvaneError("The " + radioName + " switch on " + device.name + " has no place to tap.");
    engine.tap(connectivityTouch(shownTree, *point, engine, screen));
    engine.settle();

    const auto deadline = connectivityDeadline(connectivityConfirmation);
    // Limits the confirmation to one tap. The alert can still be in the next trees while it
    // closes, and tapping its old place again could hit whatever lies beneath.
    bool turnOffConfirmed = false;
    while (true) {
        // Checked at the top of each pass, so the branches below that continue early can't keep
        // the loop running past the deadline.
        if (connectivityPassed(deadline))
            throw TolvaneError("Tapped " + device.name + "'s " + radioName + " switch in Settings, but it still reads " +
                               onOff(!on) + ". Take a screenshot to see why.");
        this_task::checkCancellation();

        AccessibilityTree tree;
        try {
            tree = engine.accessibilityTree(true);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            connectivityPause();
            continue;
        }
        const Size size = connectivityFinderSize(tree, screen);
        const auto current = settingsSwitch(radio, tree, size.width, size.height);
        // Tested before the alert, so a switch that has reached the wanted state ends the wait
        // whatever else is on screen. False means that this call made the change.
        if (current && current->isOn() == on) return false;

        const auto alert = alertOnScreen(tree, size.width, size.height);
        bool alertShown = false;
        if (alert.isAlert) {
            // alertOnScreen's verdict isn't enough while the switch is still visible: it counts
            // only if the switch is gone from the tree or a visible Alert node backs it.
            alertShown = !current;
            for (const auto& node : tree.nodes)
                if (node.type == "Alert" && node.isVisible(size)) alertShown = true;
        }
        // When turning off, the first alert is answered and later sightings are ignored until the
        // deadline. When turning on, turnOffConfirmed stays false and any alert ends the call,
        // since no button is known to be the right answer.
        if (alertShown && (on || !turnOffConfirmed)) {
            if (on) throw TolvaneError(connectivityAlertSentence(device, radio, alert));
            const auto button = turnOffButton(alert.buttons);
            if (!button) throw TolvaneError(connectivityAlertSentence(device, radio, alert));
            engine.tap(connectivityTouch(tree, button->point, engine, screen));
            engine.settle();
            turnOffConfirmed = true;
            // The tree in hand predates the confirming tap, so a new one is read at once.
            continue;
        }

        // Pauses only if no newer tree came, which keeps an unchanged screen from being polled
        // without rest.
        if (!engine.newerAccessibilityTree(tree, connectivityNewerTreeWait)) connectivityPause();
    }
}

bool switchInSettings(DeviceRadio radio, bool on, const DeviceRecord& device,
                      const std::shared_ptr<DeviceEngine>& engine) {
    // Refused before the device is touched. Only turning Wi-Fi off can cut the connection, so the
    // other three combinations skip this check.
    if (radio == DeviceRadio::wifi && !on && !canTurnOffWiFi(device, *engine))
        throw TolvaneError::refusal(
            ToolErrorCode::unsupported,
            device.name +
                " is connected over Wi-Fi: turning its Wi-Fi off would disconnect it from Tolvane. Plug it in with a "
                "USB cable (and Settings › Connection not Wi-Fi Only) first.");
    if (engine->isLocked() == true) throw DeviceLockedError(device.name, "iOS");

    // Has to come before openURL: afterwards Settings is in front and the user's app can no longer
    // be found out.
    const auto comeBackTo = connectivityAppInFront(engine);
    const auto& pages = settingsPages();
    const auto page = pages.find(std::string(rawValue(radio)));
    if (page == pages.end()) throw TolvaneError("No Settings page for " + std::string(title(radio)));
    engine->openURL(page->second);

    auto bringBack = [&] {
        if (!comeBackTo) return;
        try {
            engine->launchApp(*comeBackTo, {}, {}, false);
        } catch (const CancellationError&) {
            // When this happens while a failed switch is being handled, the cancellation replaces
            // the original error.
            throw;
        } catch (const std::exception&) {
            // The radio's answer matters more than the app in front.
        }
    };
    bool already = false;
    try {
        already = toggleSettingsSwitch(radio, on, device, *engine);
    } catch (...) {
        // The app comes back after a failure too; the error is then passed on unchanged.
        bringBack();
        throw;
    }
    bringBack();
    return already;
}

std::vector<MCPContent> setConnectivity(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SetConnectivityArguments::read(json);
    std::vector<std::pair<DeviceRadio, bool>> requested;
    // Tests whether the argument was given, not its value: wifi set to false is a request to turn
    // it off. Wi-Fi is handled before Bluetooth when both are given.
    if (const auto& wifi = arguments.wifi) requested.emplace_back(DeviceRadio::wifi, *wifi);
    if (const auto& bluetooth = arguments.bluetooth)
        requested.emplace_back(DeviceRadio::bluetooth, *bluetooth);
    if (requested.empty())
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments, "Give wifi or bluetooth (true: on, false: off)");

    auto& host = *context.host;
    auto resolvedDevice = deviceAndEngine(arguments.device, host);
    const DeviceRecord device = resolvedDevice.first;
    const auto engine = resolvedDevice.second;
    if (device.isWatch())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name + " is an Apple Watch: its Wi-Fi and Bluetooth follow its iPhone's.");
    if (device.isSimulator())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name + " is a simulator: it uses " TOLVANE_THIS_COMPUTER
                                                  "'s network and has no Wi-Fi or Bluetooth switch.");

    CLIConnectivity record;
    std::vector<std::string> sentences;
    for (const auto& change : requested) {
        const DeviceRadio radio = change.first;
        const bool on = change.second;
        bool already = false;
        if (engine->kind() != EngineKind::native) {
            already = engine->setRadio(radio, on);
        } else {
            // switchInSettings runs inside this wrapper because it throws DeviceLockedError when
            // it finds the device locked.
            already = unlockingIfLocked("set_connectivity", std::optional<DeviceRecord>(device), host,
                                        [&] { return switchInSettings(radio, on, device, engine); });
        }
        (radio == DeviceRadio::wifi ? record.wifi : record.bluetooth) = on;
        if (already) {
            sentences.push_back(std::string(title(radio)) + " was already " + onOff(on) + ".");
        } else {
            sentences.push_back("Turned " + std::string(title(radio)) + " " + onOff(on) + ".");
            // changed lists only radios that were switched, while the fields set above hold the
            // requested state either way. With Wi-Fi already on and Bluetooth turned off, wifi is
            // true, bluetooth is false and changed names Bluetooth alone.
            record.changed.emplace_back(rawValue(radio));
        }
    }
    // Runs even if every radio already had its state.
    host.markAgentAction(device);

    auto call = MCPCall::current();
    if (call && call->wantsData) storeRecord(call, record);

    std::string answer = device.name + ":";
    for (const auto& sentence : sentences) answer += " " + sentence;
    return {MCPContent::makeText(answer)};
}

}  // namespace tolvane::TolvaneTools
