#include "mirror/ScrollRouting.h"

#include <cmath>
#include <memory>
#include <utility>

namespace tolvane {

ScrollRouting::ScrollRouting(Host host, After after)
    : host_(std::move(host)), after_(std::move(after)), self_(std::make_shared<ScrollRouting*>(this)) {}

ScrollRouting::~ScrollRouting() = default;

ScrollRouting::Handling ScrollRouting::wheel(const Wheel& event) {
    // A scroll over the crown turns it, whatever else the gesture was
    // doing, and the rest of the gesture is dropped. Momentum goes on
    // scrolling after the hand left and turns nothing.
    if (event.phase != Phase::momentum && host_.turnCrown) {
        const double dy = event.precise ? event.delta.dy : event.delta.dy * pointsPerLine;
        if (host_.turnCrown(event.at, -dy)) {
            scrollPans_ = false;
            ignoresScroll_ = true;
            gesture_ = Kind::scroll;
            return Handling::handled;
        }
    }
    if (event.phase == Phase::none) {
        // A wheel's gesture is its run of events of one kind: a switch of
        // Ctrl ends the run of the other.
        if (event.control) {
            if (wheelActive_) endWheelScroll();
            return wheelPinch(event);
        }
        if (wheelPinchActive_) endWheelPinch();
        return scroll(event);
    }
    if (event.phase == Phase::began) gesture_ = event.control ? Kind::pinch : Kind::scroll;
    return gesture_ == Kind::pinch ? wheelPinch(event) : scroll(event);
}

ScrollRouting::Handling ScrollRouting::scroll(const Wheel& event) {
    const bool starts = event.phase == Phase::began || (event.phase == Phase::none && !wheelActive_);
    if (starts) {
        // Off the screen the scroll moves the mirror, when there is room to.
        // (Ctrl with a wheel pinches, so it doesn't choose panning here.)
        scrollPans_ = host_.canPan() && !host_.normalizedPoint(event.at, false);
        ignoresScroll_ = host_.turning();
        if (!scrollPans_ && host_.inTile() && host_.selectTile) host_.selectTile();
    }
    if (scrollPans_) return Handling::passedOn;
    if (ignoresScroll_) return Handling::handled;
    const auto point = host_.normalizedPoint(event.at, true);
    if (!point) return Handling::handled;

    const double perLine = event.precise ? 1 : pointsPerLine * event.scrollLines;
    const Size screen = host_.screenSize();
    const Vector delta = unturned(
        Vector{event.delta.dx * perLine / screen.width, event.delta.dy * perLine / screen.height},
        host_.pictureTurns());
    switch (event.phase) {
    case Phase::began: host_.submit(Scroll{*point, {}, ScrollPhase::began}); break;
    case Phase::changed: host_.submit(Scroll{*point, delta, ScrollPhase::changed}); break;
    case Phase::ended: host_.submit(Scroll{*point, {}, ScrollPhase::ended}); break;
    case Phase::momentum: break;  // the hand has left: nothing reaches the device
    case Phase::none:
        if (!wheelActive_) {
            wheelActive_ = true;
            host_.submit(Scroll{*point, {}, ScrollPhase::began});
        }
        host_.submit(Scroll{*point, delta, ScrollPhase::changed});
        wheelPoint_ = *point;
        armQuietEnd();
        break;
    }
    return Handling::handled;
}

void ScrollRouting::beginPinch(Point at, bool toCanvas) {
    ignoresPinch_ = host_.turning();
    // A single mirror's pinch always goes to the device; a tile's zooms the
    // canvas when it is off the screen or asked for.
    pinchZoomsCanvas_ = host_.inTile() && (toCanvas || !host_.normalizedPoint(at, false));
}

ScrollRouting::Handling ScrollRouting::pinch(const Pinch& event) {
    if (event.phase == Phase::began) beginPinch(event.at, event.control);
    if (pinchZoomsCanvas_) return Handling::passedOn;
    if (ignoresPinch_) return Handling::handled;
    const auto point = host_.normalizedPoint(event.at, true);
    if (!point) return Handling::handled;
    switch (event.phase) {
    case Phase::began: host_.submit(Magnify{*point, 1, ScrollPhase::began}); break;
    case Phase::ended: host_.submit(Magnify{*point, 1, ScrollPhase::ended}); break;
    default: host_.submit(Magnify{*point, 1 + event.magnification, ScrollPhase::changed}); break;
    }
    return Handling::handled;
}

ScrollRouting::Handling ScrollRouting::wheelPinch(const Wheel& event) {
    // Ctrl is what makes this wheel a pinch, so it doesn't also send it to
    // the canvas: only the pointer off a tile's screen does.
    const bool starts = event.phase == Phase::began || (event.phase == Phase::none && !wheelPinchActive_);
    if (starts) beginPinch(event.at, false);
    if (pinchZoomsCanvas_) return Handling::passedOn;
    if (ignoresPinch_ || event.phase == Phase::momentum) return Handling::handled;
    const auto point = host_.normalizedPoint(event.at, true);
    if (!point) return Handling::handled;
    const double lines = event.precise ? event.delta.dy / pointsPerLine : event.delta.dy;
    const double step = std::pow(zoomPerLine, lines);
    switch (event.phase) {
    case Phase::began: host_.submit(Magnify{*point, 1, ScrollPhase::began}); break;
    case Phase::changed: host_.submit(Magnify{*point, step, ScrollPhase::changed}); break;
    case Phase::ended: host_.submit(Magnify{*point, 1, ScrollPhase::ended}); break;
    case Phase::momentum: break;
    case Phase::none:
        if (!wheelPinchActive_) {
            wheelPinchActive_ = true;
            host_.submit(Magnify{*point, 1, ScrollPhase::began});
        }
        host_.submit(Magnify{*point, step, ScrollPhase::changed});
        wheelPoint_ = *point;
        armQuietEnd();
        break;
    }
    return Handling::handled;
}

void ScrollRouting::armQuietEnd() {
    const auto generation = ++wheelGeneration_;
    std::weak_ptr<ScrollRouting*> self = self_;
    after_(wheelQuiet, [self, generation] {
        if (auto held = self.lock()) (*held)->quiet(generation);
    });
}

void ScrollRouting::quiet(std::uint64_t generation) {
    if (generation != wheelGeneration_) return;
    if (wheelActive_) endWheelScroll();
    if (wheelPinchActive_) endWheelPinch();
}

void ScrollRouting::endWheelScroll() {
    wheelActive_ = false;
    host_.submit(Scroll{wheelPoint_, {}, ScrollPhase::ended});
}

void ScrollRouting::endWheelPinch() {
    wheelPinchActive_ = false;
    host_.submit(Magnify{wheelPoint_, 1, ScrollPhase::ended});
}

}  // namespace tolvane
