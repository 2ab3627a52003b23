#pragma once
// The rotation of the mirror view's drawn device: when the device comes to
// stand at another number of quarter turns, the view keeps laying out at
// the old turns while this plays the motion to the new position under the
// key "turn" and renders the device frame of the new orientation ahead on
// the overlay's worker; when both are done the view switches its layout to
// the new turns (onSettle) and finds the frame's images ready. A turn
// whose motion is stopped settles at its duration and 1 second. Reduced
// motion plays none: the turn settles on the next pass once the frame is
// ready.
//
// Owned by the mirror view:
//
//   turn = new ScreenTurn(this);
//   turn->onSettle = [this](std::int64_t to) { layoutTurns = to; ...; layoutNow(); };
//   // layout, with the wanted turns differing from those laid out:
//   turn->start(start);
//   // paint: if (auto t = turn->transform()) painter.setTransform(*t, true); then the device;
//   //        the shadow at turn->shadowOffset(offset)
//   // the frame shown or hidden, the zoom changed, the window left: turn->settle();
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QTransform>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Geometry.h"
#include "foundation/Uuid.h"
#include "frames/DeviceFrame.h"
#include "mirror/DeviceFrameLayout.h"
#include "mirror/TurnState.h"

class QVariantAnimation;
class QWidget;

namespace tolvane {

class DeviceFrameOverlay;

class ScreenTurn : public QObject {
    Q_OBJECT
  public:
    // The frame of the new orientation, when the view draws device frames
    // and they can be rendered: laid out like the overlay's update().
    struct FrameAhead {
        DeviceFrame frame;
        std::optional<double> ptPerMM;
        std::optional<double> maxPtPerMM;
        double scale = 2;  // device pixels per point
    };

    struct Start {
        std::optional<std::int64_t> from;  // the turns laid out now
        std::int64_t to = 0;
        std::optional<bool> clockwise;
        Rect bounds;                       // the view's
        Rect screen;                       // where the screen is drawn now
        Size body;                         // the drawn device's size now
        // Where the device is laid out after the turn (targetArea()).
        Rect area;
        bool zoomed = false;
        // How far the view will be moved to centre the area (a canvas tile
        // centres it, a scroll view keeps its origin).
        Vector centring;
        // The new orientation's frame; none without one.
        std::optional<FrameAhead> frame;
        // Where the screen goes in the area without a frame.
        Rect unframedScreen;
        // A foldable simulator's stage turns from the view's middle to the
        // area's: its drawn size now, and how much larger it is drawn at
        // the end (none: by the screens' ratio).
        struct Stage {
            Size body;
            std::optional<double> endScale;
        };
        std::optional<Stage> stage;
        bool reducesMotion = false;
    };

    // The area the device is laid out in after the turn: the view's bounds
    // without a zoom; with one, the size fitting the device at the zoom,
    // at the top left of a canvas tile, or of the document a scroll view
    // gives it (MirrorDocument::size, no smaller than what it shows).
    enum class Host { none, tile, scrollView };
    static Rect targetArea(Rect bounds, std::optional<Size> fitting, Host host, Size visible);

    // `view`: repainted at every step of the motion.
    explicit ScreenTurn(QWidget* view, DeviceFrameOverlay* overlay = nullptr);
    ~ScreenTurn() override;

    // Starts a turn (none runs): the overlay's hover, highlight and press
    // end, the frame of the new orientation is planned and rendered ahead
    // when not at hand, and the motion starts.
    void start(const Start& start);
    void markRendered(std::optional<Uuid> id);
    void markTurned(std::optional<Uuid> id);
    // Ends the running turn at once, its motion removed.
    void settle();

    const std::optional<TurnState::Turn>& turn() const { return state_.turn(); }
    bool turning() const { return state_.turning(); }
    const TurnState& state() const { return state_; }
    // The drawn device's transform now (about the bounds' centre), while a
    // motion plays; it stays at its end until the turn settles.
    std::optional<QTransform> transform() const;
    Vector shadowOffset(Vector offset) const { return state_.shadowOffset(offset); }
    // The motion's animation, named "turn", while it runs.
    QVariantAnimation* animation() const;

    std::function<void(std::int64_t to)> onSettle;

  private:
    QPointer<QWidget> view_;
    QPointer<DeviceFrameOverlay> overlay_;
    TurnState state_;
    Point center_;
    QPointer<QVariantAnimation> animation_;
    // The request last rendered ahead; the overlay's prepared images are of
    // it while it holds any.
    std::optional<DeviceFrameLayout::Request> prepared_;
};

}  // namespace tolvane
