#pragma once
// What the typing code asks of engines beyond DeviceEngine: putting a whole
// text in without keys, typing through the device's own keyboards, taking
// text that the computer's input method has already composed, letting go of
// modifier keys, letting the app in front paste, and sharing the clipboard
// with the computer.
//
// An engine adopts the ones it can beside DeviceEngine; the tools find them
// by cast and never test engine types. Every operation blocks until done;
// errors pass unchanged to the typing call that asked.
#include <optional>
#include <string>

#include "typing/KeyboardLayout.h"
#include "typing/KeyboardRoute.h"

namespace tolvane {

class DeviceEngine;

class TextPasting {
  public:
    virtual ~TextPasting() = default;
    // The whole text arrives in the field that has the cursor, without key
    // strokes.
    virtual void typeWithoutKeyboard(const std::string& text) = 0;
};

class KeyboardRouting : public TextPasting {
  public:
    // The engine types through the device's keyboards.
    virtual bool routesKeyboards() const = 0;
    // The engine takes composed text; the typing paths choose by it.
    virtual bool takesComposedText() const = 0;
    // Which keyboard the device types with; nothing when it can't tell.
    // Never throws.
    virtual std::optional<KeyboardRoute> keyboardRoute() = 0;
    // The text typed with the strokes the layout gives for it.
    virtual void type(const std::string& text, const KeyboardLayout& layout) = 0;
};

class ComposedTextTyping {
  public:
    virtual ~ComposedTextTyping() = default;
    // The engine accepts text composed by the computer's input method.
    virtual bool takesComposedText() const = 0;
    // The composed text arrives as typed text.
    virtual void typeComposedText(const std::string& text) = 0;
};

class ModifierReleasing {
  public:
    virtual ~ModifierReleasing() = default;
    // Every modifier key let go. Never throws.
    virtual void releaseModifiers() = 0;
};

class PasteAllowing {
  public:
    virtual ~PasteAllowing() = default;
    // The app in front may paste without the system asking first (a
    // simulator can't show that prompt). Never throws.
    virtual void allowPasting() = 0;
};

class ClipboardSharing {
  public:
    virtual ~ClipboardSharing() = default;
    virtual bool sharesClipboard() const = 0;
    // Copies the device's selection: its text, nothing when the clipboard
    // is empty.
    virtual std::optional<std::string> copySelection() = 0;
    // Pastes the text into the focused field.
    virtual void pasteFromMac(const std::string& text) = 0;
};

namespace TolvaneTools {

// True for a real Apple device's engine; else the engine's own answer when it
// routes typing through the device keyboards; else false.
bool takesComposedText(const DeviceEngine& engine);

// The layout of the keys route the engine types on, recorded as the
// device's layout in use; none without such a route. Never throws.
std::optional<KeyboardLayout> routedLayout(DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
