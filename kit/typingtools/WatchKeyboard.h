#pragma once
// Typing on an Apple Watch. A watch takes text only through its own
// on-screen keyboard, so text goes in by tapping that keyboard's keys, one
// character at a time, switching its key layers and its shift key where a
// character needs it. The keyboard is found in the accessibility tree; the
// keys of characters are not elements of their own, so their places are
// worked out from the shift, layer and space keys. Only the DeviceEngine
// interface is used, so simulators and real watches type alike.
//
// Everything works in the points of the tree it read; a tap becomes the
// engine's NormalizedPoint only when it is sent.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

// One reading of a watch's keyboard.
struct WatchKeyboard {
    enum class Layer { letters, numbers, symbols };

    Layer layer = Layer::letters;  // the key layer it shows
    bool shifted = false;          // the letter keys show capitals
    Rect shiftKey;                 // on the 123 and #+= layers it switches between those two
    Rect layerKey;                 // the key named "more"
    Rect space;
    // Where a tap deletes one character; none without a usable delete key.
    std::optional<Point> deletePoint;

    bool operator==(const WatchKeyboard&) const = default;

    // A reading and the tree it came from.
    struct Reading;
    // The Done button above the keyboard.
    struct DoneButton {
        Point point;  // where to tap it
        bool isEnabled = false;  // enabled: the field holds text
        bool operator==(const DoneButton&) const = default;
    };

    // Each layer's three rows of characters (user-perceived characters),
    // top row first.
    static const std::array<std::vector<std::string>, 3>& rows(Layer layer);

    // The keyboard a tree shows, judged within a size; none when it shows
    // no watch keyboard.
    static std::optional<WatchKeyboard> inTree(const AccessibilityTree& tree, Size screen);
    // The first of the keys, in their order, that carries one of the names
    // (its identifier, else its label, lower-cased, equal to the name).
    static std::optional<AccessibilityTree::Node> key(const std::vector<std::string>& names,
                                                      const std::vector<AccessibilityTree::Node>& keys);
    // The layer that holds a character; none for one no layer holds (the
    // blank among them: the space bar types it).
    static std::optional<Layer> layerFor(std::string_view character);
    // Where the character's key is on this reading; none when the current
    // layer has no such key.
    std::optional<Point> point(std::string_view character) const;
    // The Done button above the keyboard in a tree; none when there is none.
    static std::optional<DoneButton> doneButton(const AccessibilityTree& tree, const WatchKeyboard& keyboard,
                                                Size screen);

    // Reads the keyboard, again every 200 ms while none shows, until `wait`
    // seconds have passed; then `wait` is 1 second for the next reading of
    // the same call. Throws TolvaneError when no keyboard showed in time.
    static Reading read(const std::shared_ptr<DeviceEngine>& engine, const DeviceRecord& device, Size screen,
                        double& wait);

    // Types the text into the field that has the focus, after emptying it
    // when `clear` is set, and taps Done at the end when `submit` is set.
    // Gives the text sent (the text, with a line feed when Done was tapped;
    // empty when nothing was typed) and a note (always none here). Throws
    // TolvaneError with what went wrong; the engine's errors and
    // cancellation pass through.
    static std::pair<std::string, std::optional<std::string>> type(const std::string& text, bool clear, bool submit,
                                                                   const DeviceRecord& device,
                                                                   const std::shared_ptr<DeviceEngine>& engine);
};

struct WatchKeyboard::Reading {
    WatchKeyboard keyboard;
    AccessibilityTree tree;
};

template <>
struct EnumTraits<WatchKeyboard::Layer> {
    using E = WatchKeyboard::Layer;
    // The text form that messages use.
    static constexpr EnumTable<E, std::string_view, 3> table{{{
        {E::letters, "letters"}, {E::numbers, "123"}, {E::symbols, "#+="},
    }}};
};

}  // namespace tolvane
