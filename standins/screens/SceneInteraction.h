#pragma once
// How an app of the screens answers its user, on every virtual device that
// shows it: a tap on one of its elements, the text field that has the
// focus, what is selected in it, the keys typed into it on a hardware
// keyboard (with Command's select-all, copy, cut and paste) or the
// on-screen one, and how far a drag scrolls a list. The device finds what
// a touch landed on and reads its own keyboard's layout; what the app then
// does is decided here, once, so a tap or a key acts alike on each family.
//
// What is selected is the whole of the focused field's text or nothing, as
// Command-A selects it. An empty field has nothing to select; a copy or cut
// of nothing leaves the pasteboard as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Geometry.h"
#include "screens/Screens.h"

namespace tolvane::screens {

// A key of a hardware keyboard, as the device's layout reads it with the
// modifiers that are held.
struct KeyPress {
    enum class Kind {
        none,       // a key that does nothing in a field (an arrow, Command with another letter)
        text,       // types `text`
        deadKey,    // puts its accent on the next character; `text` is the accent alone
        enter,      // Return
        backspace,  // Delete
        selectAll,  // Command-A
        copy,       // Command-C
        cut,        // Command-X
        paste,      // Command-V
    };
    KeyPress() = default;
    KeyPress(Kind kind, std::string text = {}, std::uint32_t usage = 0)
        : kind(kind), text(std::move(text)), usage(usage) {}

    Kind kind = Kind::none;
    std::string text;
    std::uint32_t usage = 0;  // deadKey: the key, which the layout's accenting is asked about
};

// The buttons of a phone or tablet on the HID consumer page, as each device
// that shows these screens reads them; they act when they are let go.
inline constexpr std::uint32_t consumerPage = 0x0C;
inline constexpr std::uint32_t sideButtonUsage = 0x30;
inline constexpr std::uint32_t homeButtonUsage = 0x40;
inline constexpr std::uint32_t keyboardToggleUsage = 0xB8;  // eject: hides or shows the on-screen keyboard

// A touch that moves further than this from where it went down (points)
// drags; one lifted within it taps.
inline constexpr double dragDistance = 10;

// Where a drag starts to move what it drags: on the way from where the
// finger went down to the first point past dragDistance, at that distance,
// so that the content follows what the finger travels beyond it and
// doesn't jump as the drag begins.
Point dragStart(Point down, Point past);
// A list's scroll offset, `offset` before the drag, once a finger dragged
// it from `from` to `to`: moved by as far as the finger went along the
// list, within its ends, 0 and `most` (not below 0).
double draggedScroll(double offset, Point from, Point to, double most);

// What a dead key's accent and the character typed after it make: the
// accented letter, or the accent alone and the character.
using Accenting = std::string (*)(std::uint32_t deadKey, const std::string& typed);

// What a tap or a long press on an element asks of its device beyond the
// app's state, which perform() has changed already.
struct ActionEffect {
    enum class Kind {
        none,      // nothing more (a value changed, or nothing did)
        focused,   // a field took the focus: the on-screen keyboard starts afresh
        navigate,  // `target`: the screen to show over this one; editing ends
        launch,    // `target`: the bundle identifier of the app to open
        alert,     // the app shows an alert
    };
    Kind kind = Kind::none;
    std::string target;
    std::string title;  // alert
    std::vector<std::string> buttons;
    // An alert that asks before a switch goes off: the index of the button
    // that turns the bool state `confirmState` off; -1 for none.
    int confirmButton = -1;
    std::string confirmState;
};

class SceneInteraction {
  public:
    explicit SceneInteraction(Accenting accenting) : accenting_(accenting) {}

    // What a tap on an element does to the app's state and its focused
    // field's id (`focus`); `fraction` is where the touch landed along the
    // element, 0 to 1, which a slider set from the touch takes.
    ActionEffect perform(const ActionDefinition& action, const ElementDefinition& element, AppState& state,
                         std::string& focus, double fraction);

    // Editing ends (Return, another screen, the home screen, a panel over
    // the app): the selection and a waiting accent go. The device clears
    // its app's focus.
    void endEditing();
    // Whether the focused field's text is selected.
    bool selected() const { return selected_; }

    // Text typed into the focused field, on the on-screen keyboard or as a
    // paste: it replaces the selection.
    void type(std::string& field, std::string_view text);
    // Delete: the selection goes, or else the last character the reader sees.
    void backspace(std::string& field);

    // What a key of the on-screen keyboard did, by what it types: its
    // text, or "shift", "delete", "more" (the other layer of keys), "next"
    // or "return". Text and Delete edit `field` here; the device works its
    // keyboard for the rest.
    enum class KeyboardKey {
        typed,    // the key's text went into the field: a shift taken for one letter goes
        deleted,  // Delete
        shift,
        layer,    // "more": the letters and the digits change places, with no shift
        enter,    // Return: the device ends the editing, or submits
        none,     // "next", which moves nowhere here
    };
    KeyboardKey onScreenKey(std::string& field, const std::string& typed);

    // What a hardware key did to the focused field `field`.
    struct KeyResult {
        enum class Kind {
            unchanged,  // nothing shows differently (a selection, a copy, a waiting accent)
            edited,     // the field's text changed
            enter,      // Return: the device ends the editing, or submits
            paste,      // the device reads its pasteboard, may ask, and types what it pastes
        };
        KeyResult() = default;
        KeyResult(Kind kind, std::optional<std::string> copied = std::nullopt)
            : kind(kind), copied(std::move(copied)) {}

        Kind kind = Kind::unchanged;
        // A copy or a cut: the text for the device's pasteboard.
        std::optional<std::string> copied;
    };
    KeyResult key(std::string& field, const KeyPress& press);

    // What the device does for the outcomes of a hardware key that are its
    // own; each is called under whatever the device holds while it types.
    struct KeyActions {
        std::function<void(const std::string&)> copy;  // a copy's or a cut's text, for its pasteboard
        std::function<void()> enter;                   // Return
        // Command-V: reads the pasteboard, may ask, types what it pastes;
        // true when the field changed now.
        std::function<bool()> paste;
    };
    // The key typed into `field` (key()) and its outcome carried out:
    // true when what the screen shows changed.
    bool keyInto(std::string& field, const KeyPress& press, const KeyActions& actions);

  private:
    Accenting accenting_;
    bool selected_ = false;
    // The dead key whose accent waits for the next character.
    std::optional<KeyPress> pendingAccent_;
};

}  // namespace tolvane::screens
