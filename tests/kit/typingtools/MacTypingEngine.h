#pragma once
// A real iPhone for tests of typing from the Mac: the text field of
// TypingEngine, typed into as the real-device engine does it (each character
// with the keys of the layout learned for the device, a character without a
// key through the pasteboard and Command-V), so that a device whose own
// layout differs shows what its keys type. It keeps a last input time that
// every key moves, gives readings through a reader that may or may not be
// running, and re-reads the screen like a device does: a wait for a newer
// reading waits on the process clock (or moves a manual clock on by the
// time it was given) and then gives one.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "support/TypingEngine.h"
#include "typing/KeyboardLayouts.h"

namespace tolvane::testing {

class MacTypingEngine : public TypingEngine {
public:
    explicit MacTypingEngine(DeviceRecord record = {"UDID-MAC-TYPING", "Test iPhone"})
        : TypingEngine(std::move(record)) {
        engineKind = EngineKind::native;
    }

    // Set before use.
    bool readerRunning = true;                      // accessibilityTreeIfRunning answers
    std::optional<std::vector<RunningApp>> apps;    // runningApps
    bool readsAgain = true;                         // a wait with nothing new still gives a reading
    // When set, a wait for a newer reading moves this clock on by the time
    // it was given instead of sleeping, so a test knows to the millisecond
    // how long a watch took.
    std::shared_ptr<ManualClock> waitsOn;
    std::function<void()> whenRead;                 // runs as a current reading is taken
    std::function<void()> whileWaiting;             // runs inside each wait for a newer reading

    // Read by tests.
    std::atomic<int> prepared{0};        // prepareAccessibility calls
    std::atomic<int> readerAsked{0};     // accessibilityTreeIfRunning calls
    std::atomic<int> newerAsked{0};      // newerAccessibilityTree calls
    std::atomic<int> treesRead{0};       // accessibilityTree calls

    // Input from somewhere else than the typing code (a touch on the device).
    void touchFromElsewhere() { ++inputs_; }

    EngineKind kind() const override { return engineKind; }
    std::optional<double> lastInputTime() const override { return double(inputs_.load()); }
    std::optional<std::vector<RunningApp>> runningApps() const override { return apps; }
    void prepareAccessibility() override { ++prepared; }
    std::optional<AccessibilityTree> accessibilityTreeIfRunning() override {
        ++readerAsked;
        if (!readerRunning) return std::nullopt;
        return reading();
    }
    AccessibilityTree accessibilityTree(bool) override {
        ++treesRead;
        if (whenRead) whenRead();
        return reading();
    }
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double within) override {
        ++newerAsked;
        auto now = reading();
        if (now.asOf > than.asOf) return now;
        const auto wait = std::chrono::nanoseconds(std::int64_t(within * 1e9));
        if (waitsOn) {
            waitsOn->advance(wait);
        } else {
            // A cancelled wait ends at once with nothing new.
            try {
                this_task::sleep(wait);
            } catch (const CancellationError&) {
                return std::nullopt;
            }
        }
        if (whileWaiting) whileWaiting();
        now = reading();
        if (now.asOf > than.asOf) return now;
        if (!readsAgain) return std::nullopt;
        now.generation = than.generation + 1;
        now.asOf = than.asOf + 0.5;
        return now;
    }

    void key(const KeyInput& input) override {
        ++inputs_;
        TypingEngine::key(input);
        // Command shortcuts go by the keys' Latin places whatever the
        // device's layout writes, as on iOS.
        if (input.keyCode == 55) commandDown_ = input.isDown;
        const auto usage = HIDKeyMap::usageForMacKeyCode(input.keyCode);
        if (commandDown_ && input.isDown && usage && *usage == usV && deviceLayout.character(usV, 0) != U'v')
            typeWithoutKeyboard(pasteboard().text.value_or(""));
    }
    // As the real-device engine types: the learned layout's keys, and the
    // pasteboard for what has none.
    void type(const std::string& text) override {
        {
            auto held = lock();
            typedTexts.push_back(text);
        }
        const auto layout = KeyboardLayouts::shared().layout(device().udid.text());
        for (const auto& character : text::graphemes(text)) {
            if (layout.characterStrokes(character)) {
                TypingEngine::type(character, layout);
                continue;
            }
            setPasteboard(character);
            const auto v = layout.shortcutKey("v");
            const auto code = v ? HIDKeyMap::macKeyCodeForUsage(*v) : std::nullopt;
            if (!code) continue;
            key(KeyInput{55, {}, false, false, false, true, true});
            key(KeyInput{*code, {}, false, false, false, true, true});
            key(KeyInput{*code, {}, false, false, false, true, false});
            key(KeyInput{55, {}, false, false, false, true, false});
        }
    }

private:
    static constexpr std::uint16_t usV = 25;  // the HID usage of the key in the place of V
    std::atomic<std::int64_t> inputs_{0};
    bool commandDown_ = false;
};

// Catalogue layouts the tests' devices type with.
inline const KeyboardLayout& qwertzLayout() {
    static const auto layout = *KeyboardLayout::named("German");
    return layout;
}
inline const KeyboardLayout& azertyLayout() {
    static const auto layout = *KeyboardLayout::named("French");
    return layout;
}

// The test field showing a text.
inline TypingEngine::Field fieldShowing(std::string text, bool focused = true, std::string type = "TextField") {
    TypingEngine::Field field;
    field.text = std::move(text);
    field.focused = focused;
    field.type = std::move(type);
    return field;
}

// A layout that writes Russian letters in the places of the Latin ones.
inline KeyboardLayout cyrillicLayout() {
    static const KeyboardLayout layout = [] {
        const std::u32string latin = U"qwertyuiopasdfghjklzxcvbnm";
        const std::u32string russian = U"йцукенгшщзфывапролдячсмить";
        std::array<std::u32string, 4> rows;
        for (int layer = 0; layer < 4; ++layer) {
            const auto& cells = KeyboardLayout::us().layers()[layer];
            rows[layer].assign(cells.begin(), cells.end());
            for (auto& c : rows[layer]) {
                const auto lower = latin.find(c);
                const auto upper = latin.find(c + 32);
                if (lower != std::u32string::npos) c = russian[lower];
                else if (c >= U'A' && c <= U'Z' && upper != std::u32string::npos) c = russian[upper] - 32;
            }
        }
        return KeyboardLayout("Russian-Test", "Russian", {rows[0], rows[1], rows[2], rows[3]}, {});
    }();
    return layout;
}

}  // namespace tolvane::testing
