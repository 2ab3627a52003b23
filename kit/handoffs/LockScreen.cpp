// Opening a Lock Screen that no passcode locks, recognising the passcode
// keypad and a lone password field, and tapping a passcode on the keypad.
// Nothing here logs or keeps a passcode.
#include "handoffs/LockScreen.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "accessibility/AccessibilityTree.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "engine/TypingSecret.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"

namespace tolvane::TolvaneTools {

namespace {

using namespace std::chrono_literals;

constexpr auto lockScreenHomeWait = 1500ms;  // after each Home press, for the Lock Screen to go
constexpr auto lockScreenPoll = 250ms;
constexpr int lockScreenHomePresses = 3;
constexpr auto keypadTapPause = 120ms;

// A pause that a cancelled task cuts short without an error.
void lockScreenPause(std::chrono::nanoseconds duration) {
    try {
        Clock::shared()->sleep(duration);
    } catch (const CancellationError&) {
    }
}

// The digit character of a keypad key: a "Key" or "Button" whose label,
// blanks trimmed, is one character with a whole-number value.
std::optional<std::pair<std::string, std::int64_t>> keypadDigit(const AccessibilityTree::Node& node) {
    if ((node.type != "Key" && node.type != "Button") || !node.label) return std::nullopt;
    auto label = text::trimmedBlanks(*node.label);
    const auto scalars = text::toUTF32(label);
    if (scalars.size() != 1) return std::nullopt;
    auto value = text::wholeNumberValue(scalars.front());
    if (!value) return std::nullopt;
    return std::make_pair(std::move(label), *value);
}

// Whether the device still shows its Lock Screen after a Home press: polls
// until the wait runs out, then looks once more. True as soon as it went.
bool lockScreenWent(DeviceEngine& engine) {
    const auto deadline = Clock::shared()->monotonic() + lockScreenHomeWait;
    for (;;) {
        if (engine.lockScreenShown() == false) return true;
        lockScreenPause(lockScreenPoll);
        if (Clock::shared()->monotonic() >= deadline) break;
    }
    return engine.lockScreenShown() == false;
}

}  // namespace

std::optional<bool> openLockScreen(const DeviceRecord& device, DeviceEngine& engine) {
    if (device.isVirtual() || device.isAndroid() || device.isTV() || device.isWatch()) return false;
    if (engine.isLocked() != false) return false;
    if (engine.lockScreenShown() != true) return false;
    for (int presses = 0;;) {
        try {
            engine.press(HardwareButton::home);
        } catch (const std::exception& error) {
            Log::info(fmt::format("lock screen: pressing Home on {} failed: {}", device.logTag(),
                                  displayDescription(error)));
            return std::nullopt;
        }
        if (lockScreenWent(engine)) {
            Log::info(fmt::format("lock screen: {} showed its Lock Screen, which no passcode locked; Home opened it",
                                  device.logTag()));
            return true;
        }
        if (engine.isLocked() != false) return false;
        if (++presses >= lockScreenHomePresses) {
            Log::info(fmt::format("lock screen: {} still shows its Lock Screen after three Home presses",
                                  device.logTag()));
            return std::nullopt;
        }
    }
}

bool showsPasscodeKeypad(const AccessibilityTree& tree) {
    std::set<std::int64_t> values;
    for (const auto& node : tree.nodes)
        if (auto digit = keypadDigit(node)) values.insert(digit->second);
    return values.size() == 10;
}

bool hasSingleTextField(const AccessibilityTree& tree) {
    const Size screen = tree.displaySize ? *tree.displaySize : tree.applicationSize().value_or(Size{0, 0});
    int fields = 0;
    for (const auto& node : tree.nodes) {
        if (!node.isVisible(screen)) continue;
        if (node.type == "SearchField") return false;
        if (node.type == "TextField" || node.type == "SecureTextField") ++fields;
    }
    return fields == 1;
}

bool isNumericPasscode(const std::string& passcode) {
    return (passcode.size() == 4 || passcode.size() == 6) &&
           std::all_of(passcode.begin(), passcode.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::map<std::string, Point> keypadPoints(const AccessibilityTree& tree) {
    std::map<std::string, Point> points;
    for (const auto& node : tree.nodes) {
        auto digit = keypadDigit(node);
        auto point = digit ? node.tapPoint() : std::nullopt;
        if (point) points.emplace(digit->first, *point);
    }
    return points;
}

bool typeOnKeypad(const std::string& passcode, DeviceEngine& engine) {
    if (passcode.empty() || engine.kind() != EngineKind::native) return false;
    AccessibilityTree tree;
    try {
        tree = engine.accessibilityTree(true);
    } catch (const std::exception&) {
        return false;
    }
    if (!showsPasscodeKeypad(tree)) return false;
    const auto points = keypadPoints(tree);
    std::vector<Point> taps;
    for (const auto& character : text::graphemes(passcode)) {
        auto found = points.find(character);
        if (found == points.end()) return false;
        taps.push_back(found->second);
    }
    const Size size = engine.screenSize();
    TypingSecret::during([&] {
        for (std::size_t i = 0; i < taps.size(); ++i) {
            if (i > 0) lockScreenPause(keypadTapPause);
            const auto point = tree.touchPoint(taps[i], engine.orientationTurns(), size);
            engine.tap(point.clamped());
        }
    });
    return true;
}

std::optional<bool> isUnlocked(DeviceEngine& engine) {
    auto locked = engine.isLocked();
    if (!locked) return std::nullopt;
    return !*locked;
}

}  // namespace tolvane::TolvaneTools
