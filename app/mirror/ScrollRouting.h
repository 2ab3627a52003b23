#pragma once
// Where a mirror's scroll and pinch input goes: the device's screen (an
// engine scroll or magnify gesture in screen fractions), a drawn Digital
// Crown, or the view around the mirror (the scroll view pans, the canvas
// zooms). No widget here: ScrollInput turns Qt's events into these.
//
// A gesture's route is chosen once, when it starts, and kept until the next
// start. A touchpad reports its gestures' phases; a mouse wheel reports
// none, and its gesture is the run of wheel events up to 0.15 seconds of
// quiet, whose end the owner's timer calls back. Momentum after a flick
// never reaches the device. With Ctrl held a wheel pinches: each line
// zooms by a tenth, in where the wheel turns away from the user.
//
//   ScrollRouting routing(host, [](double seconds, std::function<void()> work) { ... });
//   if (routing.wheel(event) == ScrollRouting::Handling::passedOn) ...;  // the scroll view's
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "engine/InputEvents.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

class ScrollRouting {
  public:
    // Phases as the desktop reports them; a wheel has none.
    enum class Phase { none, began, changed, ended, momentum };

    // One scroll event, of a wheel or a touchpad.
    struct Wheel {
        Phase phase = Phase::none;
        // Points when `precise` (a touchpad); else lines of a wheel.
        Vector delta;
        bool precise = false;
        Point at;              // the pointer, in view points
        bool control = false;  // Ctrl held
        // The lines a wheel's line scrolls the device's screen by: the
        // desktop's setting, so that a notch moves a list on the device
        // about as far as it moves one in the desktop's own apps. A crown
        // and a Ctrl+wheel pinch count the wheel's own lines.
        double scrollLines = 1;
    };

    // One step of a touchpad pinch.
    struct Pinch {
        Phase phase = Phase::changed;  // began, changed or ended
        double magnification = 0;      // this step's growth: 0.05 is 5 % larger
        Point at;
        bool control = false;
    };

    // The engine calls the routing makes.
    struct Scroll {
        NormalizedPoint at;
        Vector delta;  // fractions of the screen, in the device's orientation
        ScrollPhase phase = ScrollPhase::changed;
        bool operator==(const Scroll&) const = default;
    };
    struct Magnify {
        NormalizedPoint at;
        double scale = 1;  // this step alone, not a running total
        ScrollPhase phase = ScrollPhase::changed;
        bool operator==(const Magnify&) const = default;
    };
    using Call = std::variant<Scroll, Magnify>;

    // What the mirror view tells and does for the routing.
    struct Host {
        // The device point under a view point; unclamped, none off the
        // screen; clamped, none only without a screen.
        std::function<std::optional<NormalizedPoint>(Point at, bool clamped)> normalizedPoint;
        // The screen's size in view points and the quarter turns the picture
        // is drawn with.
        std::function<Size()> screenSize;
        std::function<std::int64_t()> pictureTurns;
        // The mirror is larger than what its scroll view shows.
        std::function<bool()> canPan;
        // The mirror is a tile of a canvas.
        std::function<bool()> inTile;
        // A rotation of the drawn device runs.
        std::function<bool()> turning;
        // Offers a scroll to the drawn crown (the point, the crown's turn);
        // true when the crown took it.
        std::function<bool(Point at, double amount)> turnCrown;
        // Selects the mirror's canvas tile.
        std::function<void()> selectTile;
        // Sends a call to the device, in order with the view's other input.
        std::function<void(const Call&)> submit;
    };

    // Runs work once on the main thread after that many seconds.
    using After = std::function<void(double seconds, std::function<void()> work)>;

    enum class Handling {
        handled,   // sent to the device or the crown, or dropped
        passedOn,  // for the view around the mirror
    };

    // The quiet that ends a wheel's gesture.
    static constexpr double wheelQuiet = 0.15;
    // Points a wheel line scrolls.
    static constexpr double pointsPerLine = 12;
    // A Ctrl+wheel line's zoom step.
    static constexpr double zoomPerLine = 1.1;

    ScrollRouting(Host host, After after);
    ~ScrollRouting();
    ScrollRouting(const ScrollRouting&) = delete;
    ScrollRouting& operator=(const ScrollRouting&) = delete;

    Handling wheel(const Wheel& event);
    Handling pinch(const Pinch& event);

    // State, for the view and its tests.
    bool scrollPans() const { return scrollPans_; }
    bool ignoresScroll() const { return ignoresScroll_; }
    bool wheelActive() const { return wheelActive_; }
    bool pinchZoomsCanvas() const { return pinchZoomsCanvas_; }
    bool ignoresPinch() const { return ignoresPinch_; }

  private:
    enum class Kind { scroll, pinch };

    Handling scroll(const Wheel& event);
    // A pinch gesture begins: how it is routed.
    void beginPinch(Point at, bool toCanvas);
    Handling wheelPinch(const Wheel& event);
    void armQuietEnd();
    void quiet(std::uint64_t generation);
    void endWheelScroll();
    void endWheelPinch();

    Host host_;
    After after_;
    // Outlives the routing in its timers' work, which then does nothing.
    std::shared_ptr<ScrollRouting*> self_;

    bool scrollPans_ = false;
    bool ignoresScroll_ = false;
    bool wheelActive_ = false;
    bool pinchZoomsCanvas_ = false;
    bool ignoresPinch_ = false;
    // What the touchpad gesture running now does: scroll, or pinch by Ctrl.
    Kind gesture_ = Kind::scroll;
    // A Ctrl+wheel pinch has begun on the device and not yet ended.
    bool wheelPinchActive_ = false;
    // Where the last wheel event of the running gesture fell on the device.
    NormalizedPoint wheelPoint_;
    // Counts wheel events; the quiet timer of an older one does nothing.
    std::uint64_t wheelGeneration_ = 0;
};

}  // namespace tolvane
