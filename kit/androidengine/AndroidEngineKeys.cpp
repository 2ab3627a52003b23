// Keys from the Mac keyboard, hardware buttons, system gestures, shaking an
// emulator, the on-screen keyboard, rotation, the lock state and unlocking
// with a saved passcode.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "android/ADB.h"
#include "android/ADBCommands.h"
#include "android/AndroidSettingsMemory.h"
#include "androidengine/AndroidEngine.h"
#include "devices/DeviceOrientation.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/QuarterTurns.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

using ScrcpyProtocol::KeyAction;

constexpr std::int32_t backKey = 4;    // KEYCODE_BACK
constexpr std::int32_t enterKey = 66;  // KEYCODE_ENTER
// Each mask sets two bits of Android's key event meta state, the general one and the one for the
// left key: 0x01 and 0x40 for shift. metaBits gives the right-hand keys the same masks.
constexpr std::int32_t shiftMeta = 0x41;
constexpr std::int32_t altMeta = 0x12;
constexpr std::int32_t ctrlMeta = 0x3000;
constexpr double shellTimeout = 10;
constexpr double lockTimeout = 5;
constexpr double keyboardHidePause = 0.3;

// Mac virtual key code to Android key code.
constexpr std::pair<std::uint16_t, std::int32_t> macKeys[] = {
    // Letters A to Z.
    {0, 29}, {11, 30}, {8, 31}, {2, 32}, {14, 33}, {3, 34}, {5, 35}, {4, 36}, {34, 37}, {38, 38}, {40, 39},
    {37, 40}, {46, 41}, {45, 42}, {31, 43}, {35, 44}, {12, 45}, {15, 46}, {1, 47}, {17, 48}, {32, 49}, {9, 50},
    {13, 51}, {7, 52}, {16, 53}, {6, 54},
    // Digits 0 to 9.
    {29, 7}, {18, 8}, {19, 9}, {20, 10}, {21, 11}, {23, 12}, {22, 13}, {26, 14}, {28, 15}, {25, 16},
    // Punctuation.
    {43, 55}, {47, 56}, {50, 68}, {27, 69}, {24, 70}, {33, 71}, {30, 72}, {42, 73}, {41, 74}, {39, 75}, {44, 76},
    // Return and keypad enter, tab, space, delete, forward delete, escape.
    {36, 66}, {76, 66}, {48, 61}, {49, 62}, {51, 67}, {117, 112}, {53, 111},
    // Arrows (the d-pad), home, end, page up and down.
    {123, 21}, {124, 22}, {125, 20}, {126, 19}, {115, 122}, {119, 123}, {116, 92}, {121, 93},
    // Modifiers: shift, option, control and command (as control), caps lock.
    {56, 59}, {60, 60}, {58, 57}, {61, 58}, {59, 113}, {55, 113}, {62, 114}, {54, 114}, {57, 115},
    // F1 to F12.
    {122, 131}, {120, 132}, {99, 133}, {118, 134}, {96, 135}, {97, 136}, {98, 137}, {100, 138}, {101, 139},
    {109, 140}, {103, 141}, {111, 142},
};

// Characters on a US keyboard: the key and whether shift is held.
struct TypedKey {
    char character;
    std::int32_t keyCode;
    bool shift;
};
// Letters and digits aren't listed, since keyPresses computes their codes. A shifted character
// shares the key of its plain one: '<' and ',' are both 55, and ')' is 7, the key of the digit 0.
constexpr TypedKey punctuationKeys[] = {
    {' ', 62, false}, {',', 55, false}, {'.', 56, false}, {'`', 68, false}, {'-', 69, false}, {'=', 70, false},
    {'[', 71, false}, {']', 72, false}, {'\\', 73, false}, {';', 74, false}, {'\'', 75, false}, {'/', 76, false},
    {'<', 55, true},  {'>', 56, true},  {'~', 68, true},  {'_', 69, true},  {'+', 70, true},  {'{', 71, true},
    {'}', 72, true},  {'|', 73, true},  {':', 74, true},  {'"', 75, true},  {'?', 76, true},  {')', 7, true},
    {'!', 8, true},   {'@', 9, true},   {'#', 10, true},  {'$', 11, true},  {'%', 12, true},  {'^', 13, true},
    {'&', 14, true},  {'*', 15, true},  {'(', 16, true},
};

// Keeps only the line of the current user, as a device can list several users, each with a lock
// state of its own.
const char* const trustCommand = "dumpsys trust | grep -m 1 '(current)'";

}  // namespace

// ---- Tables ----------------------------------------------------------------------------

std::optional<std::int32_t> AndroidEngine::androidKeyCode(std::uint16_t macKeyCode) {
    // Several Mac keys may share one Android key: return (36) and keypad enter (76) both give 66.
    // A key missing from the table gives no value, and key() then ignores the event.
    for (const auto& [mac, android] : macKeys)
        if (mac == macKeyCode) return android;
    return std::nullopt;
}

// Command counts as control, so Command-C reaches the device as Ctrl-C. Caps lock has a key code
// but no bits here, so it is never tracked as held.
std::int32_t AndroidEngine::metaBits(std::uint16_t macKeyCode) {
    switch (macKeyCode) {
        case 56:
        case 60:
            return shiftMeta;
        case 58:
        case 61:
            return altMeta;
        case 59:
        case 62:
        case 55:
        case 54:
            return ctrlMeta;
        default:
            return 0;
    }
}

std::int32_t AndroidEngine::buttonKeyCode(HardwareButton button) {
    switch (button) {
        case HardwareButton::home: return 3;
        case HardwareButton::lock: return 26;
        case HardwareButton::volumeUp: return 24;
        case HardwareButton::volumeDown: return 25;
        case HardwareButton::mute: return 164;
        case HardwareButton::siri: return 219;
        case HardwareButton::select: return 23;
        case HardwareButton::menu: return backKey;
        case HardwareButton::playPause: return 85;
    }
    // The switch has no default, so a compiler can point out a button added later without a case.
    // This line answers for values outside the enumeration.
    return backKey;
}

// Translates all of the text or nothing: one character without a key gives no value, so a caller
// never types half of it. "aB1" becomes {29, 0}, {30, 0x41}, {8, 0}. Empty text gives an empty
// list. The text is read byte by byte, so a character outside ASCII finds no key.
std::optional<std::vector<std::pair<std::int32_t, std::int32_t>>> AndroidEngine::keyPresses(std::string_view text) {
    std::vector<std::pair<std::int32_t, std::int32_t>> presses;
    for (const char c : text) {
        if (c >= 'a' && c <= 'z') {
            presses.emplace_back(29 + (c - 'a'), 0);
        } else if (c >= 'A' && c <= 'Z') {
            presses.emplace_back(29 + (c - 'A'), shiftMeta);
        } else if (c >= '0' && c <= '9') {
            presses.emplace_back(7 + (c - '0'), 0);
        } else {
            const auto* found = std::find_if(std::begin(punctuationKeys), std::end(punctuationKeys),
                                             [&](const TypedKey& key) { return key.character == c; });
            if (found == std::end(punctuationKeys)) return std::nullopt;
            presses.emplace_back(found->keyCode, found->shift ? shiftMeta : 0);
        }
    }
    return presses;
}

// ---- Readers of device replies ------------------------------------------------------------

std::optional<bool> AndroidEngine::deviceLocked(std::string_view trust) {
    constexpr std::string_view key = "deviceLocked=";
    // Takes the first key that is followed by 0 or 1 and searches on past any other value.
    // "deviceLocked=1" gives true. If no such place exists, the state is unknown rather than
    // unlocked.
    for (auto at = trust.find(key); at != std::string_view::npos; at = trust.find(key, at + 1)) {
        const auto value = at + key.size();
        // The length check covers a reply that was cut off right after the equals sign.
        if (value < trust.size() && (trust[value] == '0' || trust[value] == '1')) return trust[value] == '1';
    }
    return std::nullopt;
}

std::optional<std::array<double, 3>> AndroidEngine::accelerationValues(std::string_view reply) {
    for (const auto line : text::nonEmptyLines(reply)) {
        // Only the first line that names the acceleration is read; if its numbers don't fit, later
        // lines aren't tried.
        if (line.find("acceleration") == std::string_view::npos) continue;
        // What follows the last equals sign is the value part: "acceleration = 0:9.81:0" leaves "
        // 0:9.81:0", and the pieces are trimmed below. A line without the sign is taken whole.
        const auto equals = line.rfind('=');
        const auto values = equals == std::string_view::npos ? line : line.substr(equals + 1);
        std::vector<double> numbers;
        std::size_t at = 0;
        // The last piece ends at the end of the text, which moves `at` one past the size and stops
        // the loop. For "1:2:3" the pieces start at 0, 2 and 4, and then `at` is 6.
        while (at <= values.size()) {
            auto end = values.find(':', at);
            if (end == std::string_view::npos) end = values.size();
            if (const auto number = finiteNumber(text::trimmed(values.substr(at, end - at))))
                numbers.push_back(*number);
            at = end + 1;
        }
        // Pieces that aren't finite numbers were left out above, so a damaged value shows up here
        // as a wrong count.
        if (numbers.size() != 3) return std::nullopt;
        return std::array<double, 3>{numbers[0], numbers[1], numbers[2]};
    }
    return std::nullopt;
}

std::string AndroidEngine::accelerationArgument(double x, double y, double z) {
    return fmt::format("{:.5g}:{:.5g}:{:.5g}", x, y, z);
}

// Expects the auto-rotation setting first and the user rotation second, the order in which
// rotate() asks for them. With fewer than two lines there is nothing to put back, so it gives no
// value.
std::optional<std::pair<std::int64_t, std::int64_t>> AndroidEngine::rotationSettings(std::string_view reply) {
    std::vector<std::string> lines;
    for (const auto line : text::nonEmptyLines(reply))
        if (auto trimmed = text::trimmed(line); !trimmed.empty()) lines.push_back(std::move(trimmed));
    if (lines.size() < 2) return std::nullopt;
    auto integer = [](const std::string& line) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        const auto end = line.data() + line.size();
        const auto [ptr, ec] = std::from_chars(line.data(), end, value);
        // The whole line must be a number. A phone prints "null" for a setting that was never set,
        // and the defaults below then stand in: "null" and "0" give 1 and 0.
        if (ec != std::errc() || ptr != end) return std::nullopt;
        return value;
    };
    return std::make_pair(integer(lines[0]).value_or(1), integer(lines[1]).value_or(0));
}

// ---- Keys ------------------------------------------------------------------------------------

std::int32_t AndroidEngine::trackModifierMeta(std::uint16_t keyCode, bool isDown) {
    // Changes heldMeta_, so the caller must hold the engine's lock, as key() does. Entries go by
    // key, not by mask: with both shift keys down, letting go of 56 leaves the entry of 60, and
    // the result is still 0x41.
    if (const auto bits = metaBits(keyCode)) {
        if (isDown)
            heldMeta_[keyCode] = bits;
        else
            heldMeta_.erase(keyCode);
    }
    std::int32_t held = 0;
    for (const auto& [key, bits] : heldMeta_) held |= bits;
    return held;
}

void AndroidEngine::key(const KeyInput& input) {
    const auto code = androidKeyCode(input.keyCode);
    if (!code) return;
    std::int32_t meta = lock_.around([&] { return trackModifierMeta(input.keyCode, input.isDown); });
    // The event's own flags are added to the tracked keys, so a modifier counts even if its own
    // key press never came through here.
    if (input.shift) meta |= shiftMeta;
    if (input.option) meta |= altMeta;
    if (input.control || input.command) meta |= ctrlMeta;
    // Only a press wakes the phone; the release that follows it doesn't need to.
    if (input.isDown) wakePhone();
    noteInput();
    send(ScrcpyProtocol::key(input.isDown ? KeyAction::down : KeyAction::up, *code, meta));
}

// Sends no wake first, unlike goBack and perform. The lock button is the power key, which toggles
// the screen, so a wake ahead of it could turn a press meant to switch the screen on into one that
// switches it off.
void AndroidEngine::press(HardwareButton button) {
    requireInputReady();
    pressKeyCode(buttonKeyCode(button), 0);
}

void AndroidEngine::goBack() {
    requireInputReady();
    wakePhone();
    pressKeyCode(backKey, 0);
}

void AndroidEngine::perform(SystemGesture gesture) {
    requireInputReady();
    wakePhone();
    noteInput();
    // Three gestures are plain Android keys: 3 is home, 187 the app switcher and 84 search. The
    // two panels are opened by control messages instead.
    switch (gesture) {
        case SystemGesture::goHome: pressKeyCode(3, 0); break;
        case SystemGesture::appSwitcher: pressKeyCode(187, 0); break;
        case SystemGesture::controlCenter: send(ScrcpyProtocol::expandSettingsPanel()); break;
        case SystemGesture::notificationCenter: send(ScrcpyProtocol::expandNotificationPanel()); break;
        case SystemGesture::spotlight: pressKeyCode(84, 0); break;
        case SystemGesture::dock:
            throw TolvaneError(std::string("Android has no Dock; press_button home shows the Home screen"),
                               ToolErrorCode::unsupported, false);
    }
    noteInput();
}

// ---- Shake -------------------------------------------------------------------------------------

void AndroidEngine::shake() {
    if (!device_.isEmulator())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device_.name +
                                        " is a real phone: Android apps feel a shake only through the accelerometer, "
                                        "which Tolvane can set on an emulator only. Ask the user to shake it "
                                        "(request_human_action).");
    requireInputReady();
    wakePhone();
    noteInput();
    const auto reply = commands_->emulatorConsole({"sensor", "get", "acceleration"}, serial_);
    // If the reply can't be read, the emulator is taken to stand upright at rest, with gravity
    // along the y axis.
    const auto base = accelerationValues(reply).value_or(std::array<double, 3>{0, 9.80665, 0});
    // Only x swings; y and z keep their resting values, so gravity stays in the reading.
    auto set = [&](double x) {
        commands_->emulatorConsole({"sensor", "set", "acceleration", accelerationArgument(x, base[1], base[2])},
                                   serial_);
    };
    // The way back to rest runs even when the shake's task was cancelled.
    auto restore = [commands = commands_, serial = serial_,
                    words = std::vector<std::string>{"sensor", "set", "acceleration",
                                                     accelerationArgument(base[0], base[1], base[2])}] {
        commands->emulatorConsole(words, serial);
    };
    const auto clock = Clock::shared();
    const auto start = clock->monotonic();
    constexpr auto step = std::chrono::milliseconds(70);
    try {
        // Twelve swings between 25 and -25, 70 ms apart, take 840 ms. If the console is slow, no
        // new swing starts once 880 ms have passed.
        for (int i = 0; i < 12; ++i) {
            if (clock->monotonic() - start >= std::chrono::milliseconds(880)) break;
            set(i % 2 == 0 ? 25 : -25);
            // Sleeps until a fixed instant counted from the start, so the time spent on each
            // console call doesn't add up over the swings.
            clock->sleepUntil(start + step * (i + 1));
        }
    } catch (const std::exception&) {
        // The accelerometer goes back to rest whatever ended the shake.
        try {
            // Runs in a task of its own, because a cancelled task could not carry out the console
            // call. An error here is dropped, so the caller gets the one that ended the shake.
            Task<>::spawn(restore, "tolvane.android.shake").value();
        } catch (const std::exception&) {
        }
        throw;
    }
    // After a full shake the way back runs directly, and its failure reaches the caller.
    restore();
    noteInput();
}

// ---- On-screen keyboard ------------------------------------------------------------------------

void AndroidEngine::toggleOnScreenKeyboard() {
    requireInputReady();
    const auto shown = isKeyboardShown();
    // Only a definite false refuses. An unknown state goes on as if the keyboard were shown, and
    // the back key is what hides it.
    if (shown == std::optional<bool>(false))
        throw TolvaneError(std::string("Android shows its keyboard only for a text field: tap one to show it"));
    pressKeyCode(backKey, 0);
    pause(keyboardHidePause);
}

std::optional<bool> AndroidEngine::isKeyboardShown() {
    std::string reply;
    try {
        reply = ADB::shell(serial_, "dumpsys input_method | grep -m 1 mInputShown", sdk_, shellTimeout);
    } catch (const CancellationError&) {
        // Caught ahead of the general handler, which would otherwise turn a cancellation into
        // "unknown" and let the cancelled caller carry on.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A reply without the field means that the state is unknown, which differs from a field that
    // says false.
    if (reply.find("mInputShown") == std::string::npos) return std::nullopt;
    return reply.find("mInputShown=true") != std::string::npos;
}

// ---- Rotation ------------------------------------------------------------------------------------

std::optional<RotationNote> AndroidEngine::rotate(DeviceOrientation orientation) {
    if (device_.isAndroidTV())
        throw TolvaneError::localized(
            LocalizedString("%@ is an Android TV: it doesn't rotate, its picture is always landscape", {device_.name}),
            ToolErrorCode::unsupported, false);
    requireInputReady();
    const auto turns = quarterTurns(orientation);
    noteInput();

    std::optional<std::int64_t> oldTurns;
    std::int64_t userRotation = 0;
    // The rotation's own count and serial with the display's bookkeeping, in
    // one step so that a display read sees either none or all of it.
    const auto serial = lock_.around([&] {
        // Android counts its rotation the opposite way, hence 4 - turns. With a portrait rotation
        // of 0, one turn gives 3 and three turns give 1. A device whose portrait is rotation 1
        // gets 1 + 3 = 4, which wraps to 0.
        userRotation = quarterTurnsModulo4(rotation_->portraitRotation() + quarterTurnsModulo4(4 - turns));
        rotation_->rotationBegan();
        // The old turns are kept for the way back, as the new ones are entered before the device
        // has been asked. The serial tells later which call entered them last.
        oldTurns = rotation_->deviceTurns();
        rotation_->setDeviceTurns(turns);
        return ++rotationSerial_;
    });
    // Ends the rotation begun above on every way out of the method, exceptions included, so the
    // two calls stay paired.
    struct Ended {
        AndroidDisplayRotation& rotation;
        ~Ended() { rotation.rotationEnded(); }
    } ended{*rotation_};

    // Auto-rotation goes off first, since Android follows the user rotation only while it is off.
    // The queries put in front for a phone must stay there, or they would read back the values
    // written here.
    std::string command =
        "settings put system accelerometer_rotation 0; settings put system user_rotation " + std::to_string(userRotation);
    // A phone's own settings come first, to be put back when the mirror stops.
    if (isPhone()) command = "settings get system accelerometer_rotation; settings get system user_rotation; " + command;
    std::string reply;
    try {
        reply = ADB::shell(serial_, command, sdk_, shellTimeout);
    } catch (...) {
        lock_.around([&] {
            // Undoes the turns only if no later call has replaced them. If this call has serial 5
            // and another has since taken 6, the other's turns stay.
            if (rotationSerial_ == serial) rotation_->setDeviceTurns(oldTurns);
        });
        throw;
    }
    if (isPhone())
        if (const auto before = rotationSettings(reply))
            AndroidRotationMemory::withShared([&](AndroidRotationMemory& memory) {
                memory.remember(before->first, before->second, device_.udid.text());
            });

    // Waits up to 3 s for the screen to turn and the picture to come to rest.
    const auto clock = Clock::shared();
    const auto start = clock->now();
    auto elapsed = [&] { return std::chrono::duration<double>(clock->now() - start).count(); };
    while (elapsed() < 3) {
        try {
            this_task::sleep(std::chrono::milliseconds(100));
        } catch (const CancellationError&) {
            // The settings have already been changed, so a cancellation only cuts the wait short
            // and the method still ends normally.
            break;
        }
        rotation_->readRotation();
        const bool turned = rotation_->orientationTurns() == std::optional<std::int64_t>(turns);
        // Done when the screen has turned and the picture has been still for 0.3 s.
        if (turned && video_->secondsSinceLastFrame() >= 0.3) break;
        // A screen that hasn't turned after 1.5 s probably won't, for example because the app in
        // front keeps its orientation. That isn't treated as an error.
        if (!turned && elapsed() > 1.5) break;
    }
    noteInput();
    return std::nullopt;
}

std::vector<DeviceOrientation> AndroidEngine::orientations() const {
    return {DeviceOrientation::portrait, DeviceOrientation::landscapeLeft, DeviceOrientation::landscapeRight,
            DeviceOrientation::portraitUpsideDown};
}

// ---- Lock state and unlocking -----------------------------------------------------------------------

std::optional<bool> AndroidEngine::isLocked() {
    // Gives no value without asking the device when it isn't a phone. Callers therefore compare
    // with true instead of testing the optional itself.
    if (!isPhone()) return std::nullopt;
    return trustLocked();
}

// Asks any kind of device, unlike isLocked(), and unlock() relies on that. A command that fails
// gives "unknown", while a cancellation passes through.
std::optional<bool> AndroidEngine::trustLocked() {
    try {
        return deviceLocked(ADB::shell(serial_, trustCommand, sdk_, lockTimeout));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AndroidEngine::unlock(const std::string& passcode) {
    requireInputReady();
    // The whole passcode is translated before the device is touched, so one that can't be typed is
    // refused without waking the screen.
    const auto presses = keyPresses(passcode);
    if (!presses)
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    "the saved passcode has a character that no key of a US keyboard types");
    noteInput();
    // Without a passcode, dismissing the keyguard already opens the device; with one, it brings up
    // the field that the keys below go to.
    ADB::shell(serial_, "input keyevent KEYCODE_WAKEUP; wm dismiss-keyguard", sdk_, lockTimeout);
    // Gives the screen time to wake and the passcode field time to appear, as keys sent earlier
    // could be lost.
    Clock::shared()->sleep(std::chrono::milliseconds(900));
    // Only a definite false ends here. If the state can't be read, the passcode is typed all the
    // same.
    if (AndroidEngine::trustLocked() == std::optional<bool>(false)) return;
    // Key by key on the control socket: the passcode is never part of a
    // command line that a process listing could show.
    for (const auto& [code, meta] : *presses) pressKeyCode(code, meta);
    // Enter confirms the passcode once all its keys have been sent.
    pressKeyCode(enterKey, 0);
    noteInput();
}

}  // namespace tolvane
