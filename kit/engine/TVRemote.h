#pragma once
// An Apple TV has no touchscreen: its user moves a focus with the remote's
// arrows and presses select. TVRemote turns touch-shaped input into those
// presses: a swipe into a run of one arrow, a scroll step into arrows (what
// is too small for a press carried to the next step), and a tap at a
// position into a focus walk that presses arrows toward the element there
// and then select. The engines decide when to use it; each one lends the
// walk its own way of reading the screen, pressing a key and waiting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "engine/InputEvents.h"
#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

struct DeviceRecord;
class UserDefaults;

struct TVRemote {
    enum class Arrow { up, down, left, right };
    // How a real device gets the TV's presses: as keyboard keys, or as the
    // remote's own buttons.
    enum class Input { keys, buttons };

    // Keyboard usages (HID keyboard page) of the remote's keys.
    static constexpr std::uint32_t selectKey = 0x28;  // Return
    static constexpr std::uint32_t menuKey = 0x29;    // Escape
    // How long an arrow is held down.
    static constexpr double arrowHold = 0.06;
    // The most arrows one walk presses.
    static constexpr int mostPresses = 24;
    // The user default that chooses Input for real devices.
    static constexpr std::string_view inputDefault = "tvRemoteInput";

    // The keyboard usage an arrow presses: Up 0x52, Down 0x51, Left 0x50, Right 0x4F.
    static std::uint32_t usage(Arrow arrow);
    // The remote button (Generic Desktop page, usage) for a keyboard usage
    // of select, menu or an arrow; nothing for any other key.
    static std::optional<std::pair<std::uint32_t, std::uint32_t>> remoteUsage(std::uint32_t keyUsage);
    // buttons when the default is the text "buttons", else keys.
    static Input preferredInput(const UserDefaults& defaults);
    static Input preferredInput();  // the standard user defaults

    // A swipe from its first to its last point: one arrow pressed 1 to 10
    // times (one press per 0.2 of the screen), or nothing when it didn't move.
    struct Presses {
        Arrow arrow = Arrow::up;
        int count = 0;
        bool operator==(const Presses&) const = default;
    };
    static std::optional<Presses> arrowPresses(NormalizedPoint from, NormalizedPoint to);
    // The same for a swipe's path; nothing for an empty one.
    static std::optional<Presses> arrowPresses(const std::vector<NormalizedPoint>& path);
    // One scroll step: an arrow per 0.1 of movement, vertical ones first, at
    // most 10; what is left stays in `carry` (set back by began, cleared
    // after ended).
    static std::vector<Arrow> arrowPresses(Vector scrollBy, ScrollPhase phase, Vector& carry);

    // What a focus walk needs of the engine that drives the TV.
    class Driver {
    public:
        virtual ~Driver() = default;
        // A current reading of the screen.
        virtual AccessibilityTree currentTree() = 0;
        // Presses a keyboard usage, holds it `seconds` and lets it go.
        virtual void press(std::uint32_t keyUsage, double seconds) = 0;
        // Waits until the screen settled after an arrow.
        virtual void settle() = 0;
    };
    // Moves the focus onto the element at `to` with arrow presses and then
    // presses select, held `selectHold` s. `screen` is the picture's size in
    // points (a width of 0: no picture yet). `click`: a click through the
    // mirror, which presses select on a blank screen where nothing has the
    // focus. Throws TolvaneError when the focus can't get there; select is
    // then not pressed.
    static void moveFocus(const DeviceRecord& device, NormalizedPoint to, Driver& driver, Size screen,
                          double selectHold, bool click);

    // The walk's steps, each over one reading.
    // The smallest focused element that isn't an app or most of the screen.
    static std::optional<AccessibilityTree::Node> focusedNode(const AccessibilityTree& tree, Size screen);
    // The smallest such element whose frame holds the point (in points).
    static std::optional<AccessibilityTree::Node> node(Point at, const AccessibilityTree& tree, Size screen);
    // The element of this reading that is `old` of the previous one.
    static std::optional<AccessibilityTree::Node> follow(const AccessibilityTree::Node& old,
                                                         const AccessibilityTree& tree);
    // The arrow that moves the focus from frame `from` toward `to`; nothing
    // when either holds the other's centre.
    static std::optional<Arrow> direction(const Rect& from, const Rect& to);
    // That arrow, then the one across it when the centres are more than a
    // point apart that way.
    static std::vector<Arrow> route(const Rect& from, const Rect& to);
    // What tells one focus state from another: the focused frame in whole
    // points and its label ("96,410,312,180 Movies").
    static std::string focusKey(const AccessibilityTree::Node& focused);
};

template <>
struct EnumTraits<TVRemote::Arrow> {
    using E = TVRemote::Arrow;
    static constexpr EnumTable<E, std::string_view, 4> table{
        {{{E::up, "up"}, {E::down, "down"}, {E::left, "left"}, {E::right, "right"}}}};
};

template <>
struct EnumTraits<TVRemote::Input> {
    using E = TVRemote::Input;
    static constexpr EnumTable<E, std::string_view, 2> table{{{{E::keys, "keys"}, {E::buttons, "buttons"}}}};
};

}  // namespace tolvane
