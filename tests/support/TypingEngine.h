#pragma once
// A device engine with one text field that takes keys as a device does, for
// tests of the typing paths: Mac key codes become characters through the
// device's own keyboard layout (which the typing code may not know), Shift
// and Option are held by their keys, Command-A selects all, Delete erases,
// Return is counted, Command-V pastes its pasteboard, and text can arrive
// without keys. Every change makes a newer reading; a test can let the
// field change what it is given (a formatter, autocorrection, a limit).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "StandardDefaults.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "support/ScriptedEngine.h"
#include "typing/HIDKeyMap.h"
#include "typing/KeyboardLayout.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeyboardRouting.h"

namespace tolvane::testing {

class TypingEngine : public ScriptedEngine, public KeyboardRouting {
public:
    struct Field {
        std::string type = "TextField";
        std::optional<std::string> label = std::string("Name");
        std::optional<std::string> placeholder;
        std::string text;
        bool focused = true;
        // As an Android field reads: its hint as its text while it holds none.
        bool hintAsText = false;
    };

    explicit TypingEngine(DeviceRecord record = {"UDID-TEST", "Test Phone"}) : ScriptedEngine(std::move(record)) {}

    // Set before use.
    EngineKind engineKind = EngineKind::simulator;
    bool composed = true;                    // takesComposedText and routesKeyboards
    std::optional<KeyboardRoute> route;      // what keyboardRoute() answers
    KeyboardLayout deviceLayout = KeyboardLayout::us();
    std::string appName = "Test App";
    std::int64_t appPid = 42;
    // What the field keeps of an insertion at its end; the default keeps it.
    std::function<std::string(const std::string& text, const std::string& inserted)> accept;

    // Read by tests (under lock(); the typing code runs on other threads).
    std::vector<KeyInput> keys;              // every key event, in order
    std::vector<std::string> typedTexts;     // texts given to type(_:)
    std::vector<std::string> pastedTexts;    // texts that arrived without keys or by Command-V
    int returns = 0;
    std::string pasteboardText;

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    void setField(Field field) {
        auto held = lock();
        field_ = std::move(field);
        ++generation_;
    }
    Field field() {
        auto held = lock();
        return field_;
    }

    // The reading: the app, then the field, each with an object id of its
    // own so that later readings tell them apart.
    AccessibilityTree reading() {
        auto held = lock();
        AccessibilityTree::Node app;
        app.index = 0;
        app.objectID = "app";
        app.type = "Application";
        app.label = appName;
        app.pid = appPid;
        app.frame = Rect{{0, 0}, {390, 844}};
        app.isEnabled = true;
        AccessibilityTree::Node node;
        node.index = 1;
        node.objectID = "field";
        node.parent = 0;
        node.depth = 1;
        node.type = field_.type;
        node.label = field_.label;
        node.placeholder = field_.placeholder;
        if (!field_.text.empty()) node.value = field_.text;
        else if (field_.hintAsText) node.value = field_.placeholder;
        node.frame = Rect{{20, 120}, {350, 40}};
        node.isEnabled = true;
        node.isFocused = field_.focused;
        AccessibilityTree tree({app, node}, generation_, true, double(generation_), double(generation_), 0, 0);
        tree.displaySize = Size{390, 844};
        return tree;
    }

    EngineKind kind() const override { return engineKind; }
    AccessibilityTree accessibilityTree(bool current) override {
        return tree ? ScriptedEngine::accessibilityTree(current) : reading();
    }
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double) override {
        auto now = reading();
        if (now.asOf > than.asOf) return now;
        return std::nullopt;
    }

    void key(const KeyInput& input) override {
        auto held = lock();
        keys.push_back(input);
        const auto flag = modifierFlag(input.keyCode);
        if (flag) {
            held_ = input.isDown ? (held_ | *flag) : (held_ & ~*flag);
            return;
        }
        if (!input.isDown) return;
        const auto usage = HIDKeyMap::usageForMacKeyCode(input.keyCode);
        if (!usage) return;
        if (held_ & command) {
            const auto character = deviceLayout.character(*usage, 0);
            if (character == U'a') selectedAll_ = true;
            if (character == U'v') {
                pastedTexts.push_back(pasteboardText);
                insert(pasteboardText);
            }
            return;
        }
        if (*usage == 42) {  // Delete
            if (selectedAll_) field_.text.clear();
            else if (!field_.text.empty()) {
                auto characters = text::graphemes(field_.text);
                characters.pop_back();
                field_.text.clear();
                for (const auto& c : characters) field_.text += c;
            }
            selectedAll_ = false;
            ++generation_;
            return;
        }
        if (*usage == 40) {  // Return
            ++returns;
            ++generation_;
            return;
        }
        if (*usage == 43 || *usage == 44) {  // Tab and Space type the same on every layout
            insert(*usage == 43 ? "\t" : " ");
            return;
        }
        const int layer = ((held_ & shift) ? 1 : 0) | ((held_ & option) ? 2 : 0);
        const auto character = deviceLayout.character(*usage, layer);
        if (!character) return;
        insert(text::fromUTF32(std::u32string(1, *character)));
    }
    void type(const std::string& text) override {
        auto held = lock();
        typedTexts.push_back(text);
        std::string rest = text;
        while (!rest.empty() && rest.back() == '\n') {
            rest.pop_back();
            ++returns;
        }
        insert(rest);
    }
    PasteboardContents pasteboard() override {
        auto held = lock();
        return {pasteboardText, std::nullopt, std::nullopt};
    }
    void setPasteboard(const std::string& text) override {
        auto held = lock();
        pasteboardText = text;
    }

    // KeyboardRouting.
    void typeWithoutKeyboard(const std::string& text) override {
        auto held = lock();
        pastedTexts.push_back(text);
        insert(text);
    }
    bool routesKeyboards() const override { return composed; }
    bool takesComposedText() const override { return composed; }
    std::optional<KeyboardRoute> keyboardRoute() override { return route; }
    void type(const std::string& text, const KeyboardLayout& layout) override {
        const auto strokes = layout.strokes(text);
        if (!strokes) {
            typeWithoutKeyboard(text);
            return;
        }
        for (const auto& stroke : *strokes) {
            std::vector<std::uint16_t> modifiers;
            if (stroke.shift) modifiers.push_back(56);
            if (stroke.option) modifiers.push_back(58);
            const auto code = HIDKeyMap::macKeyCodeForUsage(stroke.usage);
            if (!code) continue;
            for (auto m : modifiers) key(KeyInput{m, {}, false, false, false, false, true});
            key(KeyInput{*code, {}, false, false, false, false, true});
            key(KeyInput{*code, {}, false, false, false, false, false});
            for (auto m : modifiers) key(KeyInput{m, {}, false, false, false, false, false});
        }
    }

private:
    static constexpr unsigned command = 1, shift = 2, option = 4, control = 8;
    static std::optional<unsigned> modifierFlag(std::uint16_t keyCode) {
        switch (keyCode) {
            case 55: case 54: return command;
            case 56: case 60: return shift;
            case 58: case 61: return option;
            case 59: case 62: return control;
            default: return std::nullopt;
        }
    }
    void insert(const std::string& inserted) {
        if (inserted.empty()) return;
        if (selectedAll_) field_.text.clear();
        selectedAll_ = false;
        field_.text = accept ? accept(field_.text, inserted) : field_.text + inserted;
        ++generation_;
    }

    std::recursive_mutex mutex_;
    Field field_;
    std::uint64_t generation_ = 1;
    unsigned held_ = 0;
    bool selectedAll_ = false;
};

// The keyboard memory of the process as a fresh device sees it: in-memory
// user defaults, and nothing known of the device before or after the test.
class FreshKeyboardMemory {
public:
    explicit FreshKeyboardMemory(std::string udid) : udid_(std::move(udid)) {
        KeyboardLayouts::shared().forget(udid_);
    }
    ~FreshKeyboardMemory() {
        KeyboardLayouts::shared().forget(udid_);
    }
    FreshKeyboardMemory(const FreshKeyboardMemory&) = delete;
    FreshKeyboardMemory& operator=(const FreshKeyboardMemory&) = delete;

private:
    std::string udid_;
    const tolvane::testing::StandardDefaults standardDefaults_;
};

}  // namespace tolvane::testing
