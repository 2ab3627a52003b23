#pragma once
// The rendered device frame around a mirror's live picture: the body's
// shadow, the body in tiles around the see-through middle of the screen,
// and the hardware buttons, which outline when hovered, push in when
// pressed and press the device's button when clicked (a long hold of the
// side, top or power button, or a watch's crown, starts the assistant).
//
// The owning view lays out through update(), which returns the rectangle
// the live picture goes in, paints in two passes around its picture, and
// hands its pointer events to the press and hover calls. Renders run on
// one worker thread shared by every overlay: at most one per overlay runs
// and one waits (a newer request replaces the waiting one), and a result
// made for an older frame is dropped. Until the first render of a frame
// arrives a plain body stands in.
//
//   overlay = new DeviceFrameOverlay(this);            // this: the view
//   overlay->onImages = [this] { update(); };
//   overlay->buttonActions = DeviceFrameOverlay::ButtonActions::through(session);
//   overlay->setHint(hint);                            // a ButtonHintView child of the view
//   // layout:  if (auto screen = overlay->update(frame, std::nullopt, std::nullopt, bounds, dpr)) ...
//   // paint:   overlay->paintBehindScreen(p); drawPicture(p); overlay->paintOverScreen(p);
//   // mouse:   pressAt(point) on press (true: a frame button took it), dragPressTo, releasePress,
//   //          hoverAt(point) on move, hoverAt(std::nullopt) on leave, turnCrown on a wheel.
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/HardwareButton.h"
#include "foundation/Geometry.h"
#include "frames/DeviceFrame.h"
#include "mirror/DeviceFrameLayout.h"

class QPainter;
class QTimer;
class QVariantAnimation;
class QWidget;

namespace tolvane {

class ButtonHintView;
class DeviceSession;
class DispatchQueue;

class DeviceFrameOverlay : public QObject {
    Q_OBJECT
  public:
    using Control = DeviceFrameLayout::Control;
    using Placement = DeviceFrameLayout::Placement;
    using Request = DeviceFrameLayout::Request;
    using Plan = DeviceFrameLayout::Plan;

    // What the frame's buttons do on the device.
    struct ButtonActions {
        // A click on a button: the device's button and the action's text for
        // a failure warning (the button's title).
        std::function<void(HardwareButton button, const std::string& action)> press;
        // A hold of an assistant button for `holdSeconds`.
        std::function<void()> startAssistant;

        // Through the session: the warning is cleared, the use counted
        // ("side_button", "siri") and the engine's press runs off the main
        // thread; "start the assistant" on Android, else "start Siri".
        static ButtonActions through(const std::shared_ptr<DeviceSession>& session);
    };

    // The hold that starts the assistant.
    static constexpr double holdSeconds = 0.7;

    // `host`: the view that paints the overlay, repainted when images
    // arrive and given the pointing-hand cursor over clickable buttons.
    explicit DeviceFrameOverlay(QWidget* host);
    ~DeviceFrameOverlay() override;

    // Lays the frame out in `bounds` (view points) at a fixed scale or
    // fitted (at most `maxPtPerMM`), for a backing scale of `scale` device
    // pixels per point, and asks for its images. Gives where the live
    // picture goes; none when the bounds are too small (the caller then
    // draws no frame). The caller repaints after its layout.
    std::optional<Rect> update(const DeviceFrame& frame, std::optional<double> ptPerMM,
                               std::optional<double> maxPtPerMM, Rect bounds, double scale);
    // What update() would lay out, with this overlay's tile overlap; its
    // request can be rendered ahead with prepare().
    std::optional<Plan> plan(const DeviceFrame& frame, std::optional<double> ptPerMM,
                             std::optional<double> maxPtPerMM, Rect bounds, double scale) const;
    // Renders a request ahead (the frame of a coming orientation): a later
    // update that plans the same request shows these images at once.
    // `then` runs on the main thread when the render is over.
    void prepare(Request request, std::function<void()> then);
    void setHidden(bool hidden);
    bool isHidden() const { return hidden_; }

    // Painting, in view points: the shadow (and the plain stand-in body
    // while no render is ready) goes under the live picture; the buttons,
    // the body's tiles and the outline go over it. The shadow falls
    // `shadowDrop` points down unless a rotation moves it. `covered`: a
    // part the caller paints over opaquely next (the live picture's middle),
    // where the shadow's picture is not drawn.
    static constexpr double shadowDrop = 10;
    void paintBehindScreen(QPainter& painter, std::optional<Vector> shadowOffset = std::nullopt,
                           std::optional<Rect> covered = std::nullopt) const;
    void paintOverScreen(QPainter& painter) const;

    // The controls under the pointer.
    std::optional<std::size_t> controlIndex(Point point) const;
    // A scroll over the Digital Crown: taken (true) and passed to
    // onCrownTurn unless the delta is 0; other scrolls are not taken.
    bool turnCrown(Point point, double delta);
    // Outlines a control, or hides the outline for none.
    void highlight(std::optional<std::size_t> index, bool pressed);
    // Releases the pushed-in button and pushes in this control's.
    void press(std::optional<std::size_t> index);
    // Springs the pushed-in button back out.
    void releasePressedButton();

    // The pointer on the frame's buttons, in view points.
    // A press: true when it fell on a control (a button that can't be
    // clicked takes it and does nothing).
    bool pressAt(Point point);
    // A drag of a press; none when the pointer left the device.
    void dragPressTo(std::optional<Point> point);
    // The release: presses the device's button when it ends inside the
    // control and the hold didn't fire.
    void releasePress();
    // Ends a press without sending anything (the picture's geometry changed).
    void cancelPress();
    bool isPressing() const { return pressedControl_.has_value(); }
    // The pointer moved over the view (none: it left): outlines the button
    // under it and shows the hint beside it.
    void hoverAt(std::optional<Point> point);
    void setHint(ButtonHintView* hint);

    // State, read by the view's layout.
    const std::vector<Control>& controls() const { return controls_; }
    bool isReady() const { return isReady_; }
    const std::optional<Placement>& placement() const { return placement_; }
    const std::optional<DeviceFrame>& frame() const { return frame_; }
    const std::optional<Request>& shown() const { return shown_; }
    const std::optional<Request>& pending() const { return pending_; }
    const std::optional<Request>& rendering() const { return rendering_; }
    bool hasPrepared() const { return prepared_.has_value(); }
    std::optional<Request> preparedRequest() const {
        return prepared_ ? std::optional<Request>(prepared_->request) : std::nullopt;
    }
    const std::vector<Rect>& tileRects() const { return tileRects_; }
    const std::vector<Rect>& buttonRects() const { return buttonRects_; }
    std::optional<std::size_t> hoveredControl() const { return hoveredControl_; }
    std::optional<std::size_t> pressedButton() const { return pressedButton_; }
    // The frame's art as drawn: each tile, then each button where it is
    // drawn now; one without an image yet is hidden.
    struct ArtLayer {
        QImage image;
        Rect frame;
        bool hidden = false;
    };
    std::vector<ArtLayer> artLayers() const;
    // Where a button image is moved to (its resting or pushed-in place).
    Vector buttonOffset(std::size_t index) const;
    bool highlightShown() const { return highlighted_.has_value(); }
    // How much of the outline shows now: it fades in and out in 0.12 s.
    double outlineOpacity() const { return outlineOpacity_; }

    // Called when the first images of a frame are in, and when a render
    // gave nothing because the renderer can't run.
    std::function<void()> onRender;
    // Called after every set of images is put in.
    std::function<void()> onImages;
    std::function<void(double)> onCrownTurn;
    ButtonActions buttonActions;
    // How far the side tiles reach over the top and bottom ones, points.
    double tileOverlap = 0;
    // Whether art already shown waits for its new size to settle before it
    // renders again, the shown art stretched meanwhile, as it does when
    // layouts come while a render runs: for a view that is laid out in
    // steps (a board zoomed a step every display period), where a render
    // of the first step's size would compete with every step's paint.
    bool rendersSettledSizes = false;
    // Whether such a view is within a run of steps now (and the short wait
    // after the last): its paints may take the fast way meanwhile, since
    // the next step replaces them, and once the run ends the view is
    // painted again in full (by the art rendered then, else at once).
    bool isStepping() const;
    // A step that moves the view without laying it out again (the board
    // panned under it) is one of such a run too.
    void noteStep();

    // The one worker every overlay renders on.
    static DispatchQueue& renderQueue();

  private:
    struct Prepared {
        Request request;
        std::vector<QImage> images;
    };
    struct Button {
        QImage image;
        Vector offset;     // where it rests now (the target of its motion)
        Vector shownAt;    // where it is drawn during the motion
        QVariantAnimation* motion = nullptr;
    };
    struct Highlight {
        std::size_t index;
        bool pressed;
    };

    void request(const Request& request);
    void startNextRender();
    void apply(const Request& request, std::uint64_t generation, std::vector<QImage> images);
    void syncButtons(std::size_t count);
    void moveButton(std::size_t index, Vector to, bool pressed);
    void fireHold();
    void showHint(std::size_t index);
    void hideHint();

    QPointer<QWidget> host_;
    std::vector<QImage> tiles_;
    std::vector<Rect> tileRects_;
    std::vector<Button> buttons_;
    std::vector<Rect> buttonRects_;
    std::vector<Control> controls_;
    Rect shadowBody_;
    double shadowRadius_ = 0;
    // The shadow and the body behind the screen, drawn once for the look
    // they have now and copied into each paint: a picture's every new frame
    // repaints the screen over them, which would otherwise fill eleven
    // rings the body's size each time.
    struct ShadowPicture {
        QImage image;
        QPointF at;  // where the image's top-left goes, in view points
        std::vector<double> key;
    };
    mutable ShadowPicture shadowPicture_;
    void drawShadowAndBody(QPainter& painter, QRectF body, Vector offset) const;
    bool isReady_ = false;
    bool hidden_ = false;
    std::optional<DeviceFrame> frame_;
    // Counts frame changes; a render made for an older count is stale.
    std::uint64_t generation_ = 0;
    std::optional<Request> pending_;
    std::optional<Request> rendering_;
    std::uint64_t renderingGeneration_ = 0;
    std::optional<Request> shown_;
    std::optional<std::size_t> pressedButton_;
    std::optional<Placement> placement_;
    std::optional<Prepared> prepared_;
    std::optional<Highlight> highlighted_;
    // The outline painted: the highlight asked for, or the last one while
    // it fades out; and its opacity with the motion towards the new one.
    std::optional<Highlight> outlined_;
    double outlineOpacity_ = 0;
    QPointer<QVariantAnimation> outlineFade_;

    // The pointer.
    std::optional<std::size_t> hoveredControl_;
    std::optional<std::size_t> pressedControl_;
    bool pressedInside_ = false;
    bool holdFired_ = false;
    QTimer* holdTimer_ = nullptr;
    // When the last render was asked for, and the wait for a run of them
    // to end.
    static constexpr std::chrono::milliseconds renderSettle{120};
    std::optional<std::chrono::steady_clock::time_point> lastRequest_;
    QTimer* settleTimer_ = nullptr;
    QTimer* settleTimer();
    void startWhenSettled();
    // Layouts keep coming: the art for the newest waits or renders.
    bool isSettling() const;
    QPointer<ButtonHintView> hint_;
};

}  // namespace tolvane
