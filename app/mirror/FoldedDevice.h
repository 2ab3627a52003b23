#pragma once
// A foldable device drawn folded in the mirror view: its picture cut into
// halves that turn about the hinge, painted as planes under perspective.
// Two ways of drawing, at most one at a time:
//
// - the stage of a foldable simulator: the inner panel's two halves and
//   the cover panel behind them, each with its panel's bezel art, a metal
//   band and its panel's picture, turned for the hinge angle, with metal
//   rims showing the thickness; the hinge moves along keyframes sampled
//   from the view's hinge course;
// - the looks of a real device in its rendered frame: open at an angle,
//   or standing as a tent, with bezel strips and side walls rendered for
//   the pose on a worker ("com.vantorel.tolvane.folded-device") shared by
//   every mirror: at most one render runs per device and only the newest
//   wanted one follows it; a render finished after a hide or for another
//   shape is dropped, and one that gave nothing is not asked for again.
//
// Owned by the mirror view, which calls show…/hide from its layout's fold
// step, paints it in place of the flat device and passes every pointer
// position through flatPoint() while it is active.
//
//   folded = new FoldedDevice(surface, panels, {}, this);
//   folded->onChange = [this] { update(); };
//   folded->showSimulator(layout, art, rect(), screen, screenRect);
//   folded->poseSimulator(130);
//   // paint: if (folded->isActive()) folded->paint(painter);
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/OnePendingPost.h"
#include "foundation/Signal.h"
#include "frames/DeviceFrame.h"
#include "frames/DeviceFrameRenderer.h"
#include "media/MirrorSurface.h"
#include "media/PixelBuffer.h"
#include "media/RGBAImage.h"
#include "mirror/DeviceFrameLayout.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/FoldedDeviceLayout.h"
#include "mirror/FoldedRenderPlan.h"
#include "mirror/Transform3D.h"

class QPainter;
class QVariantAnimation;

namespace tolvane {

class DispatchQueue;
class DisplayLayer;
class SimulatorPanelPictures;

class FoldedDevice : public QObject {
    Q_OBJECT
  public:
    using Look = FoldedDeviceLayout::Look;
    using SimulatorLayout = FoldedDeviceLayout::SimulatorLayout;
    using Render = FoldedRenderPlan::Render;
    using Layout = FoldedRenderPlan::Layout;
    using ArtLayer = DeviceFrameOverlay::ArtLayer;
    using RenderJobs = std::function<std::vector<std::shared_ptr<const RGBAImage>>(
        const DeviceFrame&, const std::vector<DeviceFrameRenderer::Job>&)>;

    // One panel's bezel art and screen on the simulator stage.
    struct PanelArt {
        std::vector<ArtLayer> rendered;
        Rect screen;
        double bleed = 0;  // the screen is drawn this much larger on every side
        double screenRadius = 0;
        std::array<bool, 4> screenCorners{};  // from the upper left, clockwise
    };
    // The flat drawing's screen as the view lays it out: where the picture
    // goes, its rounded corners, the quarter turns (clockwise) the picture
    // is drawn turned by and the live part of the picture.
    struct Screen {
        Rect rect;
        double radius = 0;
        std::array<bool, 4> corners{true, true, true, true};
        std::int64_t pictureTurns = 0;
        Rect source = unitRect;
    };

    // `renderJobs` renders on any thread; none: the shared frame renderer.
    FoldedDevice(std::shared_ptr<MirrorSurface> surface, std::shared_ptr<SimulatorPanelPictures> panels,
                 RenderJobs renderJobs = {}, QObject* parent = nullptr);
    ~FoldedDevice() override;

    bool isActive() const { return look_.has_value() || simulator_.has_value(); }
    const std::optional<Look>& look() const { return look_; }
    const std::optional<SimulatorLayout>& simulator() const { return simulator_; }
    std::size_t halfCount() const { return halves_.size(); }
    // Whether motion is reduced, asked when panels settle or go dark.
    std::function<bool()> reducesMotion;
    // Something drawn changed: the host repaints.
    std::function<void()> onChange;

    // ---- The simulator stage.
    // Shows or updates the stage in `content` (the view's rectangle the
    // drawing stands in). `canvasScreen`: the flat layout's screen, which
    // points are normalised against.
    void showSimulator(const SimulatorLayout& layout, std::vector<PanelArt> art, Rect content,
                       const Screen& screen, Rect canvasScreen);
    // Puts the hinge at an angle at once, ending any hinge motion.
    void poseSimulator(double hinge);
    // Plays angles sampled every `interval` seconds from `beginTime` (the
    // host media clock); before that the first is held.
    void animateSimulator(const std::vector<double>& angles, double interval, double beginTime);
    // The hinge angle drawn now: the motion's, else the last posed.
    std::optional<double> shownHinge() const;
    bool isHingeMoving() const;
    // A panel's settled picture replaced `previous`, which fades out; the
    // panel went dark and blacks out.
    void panelSettled(bool inner, std::shared_ptr<const PixelBuffer> previous);
    void panelWentDark(bool inner);

    // ---- The device-frame looks.
    void showLook(const Look& look, Rect content, std::vector<ArtLayer> art,
                  const std::optional<DeviceFrameLayout::Placement>& placement, const Screen& screen,
                  bool animated);
    void request(const Render& render);
    const std::optional<Render>& wanted() const { return wanted_; }
    const std::optional<Render>& rendering() const { return rendering_; }
    const std::optional<Render>& drawn() const { return drawn_; }
    const std::optional<Render>& failed() const { return failed_; }
    const std::optional<Layout>& layout() const { return layout_; }
    int generation() const { return generation_; }
    // Strips and facets that show a rendered image now.
    std::size_t shownArtImages() const;
    // Whether half `index` shows its flat bezel art (no complete strips).
    bool showsFlatArt(std::size_t index) const;

    // Ends every folded drawing; a render in flight is dropped when it ends.
    void hide();

    // Where a point of the view (seen on the drawing) lies on the flat
    // device; none off every half that may be touched. Unchanged when
    // nothing is folded.
    std::optional<Point> flatPoint(Point at) const;
    // The halves' container transforms as seen now.
    std::vector<Transform3D> shownTransforms() const;

    // Paints the drawing in the view's coordinates.
    void paint(QPainter& painter) const;

    // The worker every folded device renders on.
    static DispatchQueue& queue();

  private:
    struct StripLayer {
        Rect frame;
        QImage image;
    };
    struct Half {
        Transform3D transform;                      // the model value
        std::optional<Transform3D> shownTransform;  // while a motion plays
        bool hidden = false;
        std::optional<bool> shownHidden;
        Rect clip;
        // The metal band behind the art.
        bool shellHidden = true;
        Rect shell;
        double shellRadius = 0;
        double shellBorder = 0;
        QColor shellColour;
        std::array<bool, 4> shellCorners{true, true, true, true};
        // The bezel art that stands in for missing strips.
        std::vector<ArtLayer> body;
        bool bodyHidden = false;
        // The screen and what it shows.
        bool screenHidden = false;
        Screen screen;
        std::shared_ptr<DisplayLayer> video;
        QImage previous;
        double previousOpacity = 0;
        double shade = 0;
        std::optional<double> shownShade;
        double wake = 0;
        std::vector<StripLayer> lit;
    };
    struct FacetLayer {
        Rect bounds;
        Transform3D transform;
        QImage image;
    };
    struct Wall {
        Transform3D transform;
        std::optional<Transform3D> shownTransform;
        std::vector<FacetLayer> facets;
    };
    struct HingeMotion {
        std::vector<double> angles;
        std::vector<std::array<Transform3D, 3>> frames;
        double interval = 0;
        double begin = 0;
    };

    void rebuildHalves(std::size_t count, bool simulator, const std::optional<SimulatorLayout>& layout);
    void giveBack(const std::shared_ptr<DisplayLayer>& replica);
    static void mirrorArt(const std::vector<ArtLayer>& art, Half& half);
    void clearArt();
    void layWalls(const std::vector<std::vector<FoldedRenderPlan::Facet>>& walls,
                  const std::vector<Transform3D>& transforms, Rect bounds);
    void layStrips(const std::vector<FoldedRenderPlan::Strip>& strips, Half& half);
    void apply(const Render& render, const std::vector<QImage>& images);
    void stopHinge();
    void stepHinge();
    void changed();
    bool motionReduced() const { return reducesMotion && reducesMotion(); }
    // The view's rectangle the drawing lies in, and its own bounds.
    Rect rootBounds() const { return Rect(0, 0, content_.width(), content_.height()); }
    Transform3D sublayer() const;
    void settleFinished(std::size_t half, const std::shared_ptr<const PixelBuffer>& picture);
    void fade(std::size_t half, bool previous, std::vector<std::pair<double, double>> keys, int milliseconds,
              bool easeIn, const std::shared_ptr<const PixelBuffer>& picture);

    std::shared_ptr<MirrorSurface> surface_;
    std::shared_ptr<SimulatorPanelPictures> panels_;
    RenderJobs renderJobs_;
    Rect content_;
    std::vector<Half> halves_;
    std::optional<Look> look_;
    std::vector<std::shared_ptr<DisplayLayer>> replicas_;
    // A picture on any replica asks for one repaint until it is made.
    std::vector<Connection> replicaWatches_;
    OnePendingPost repaint_;
    bool usesPanelReplicas_ = false;
    std::vector<Wall> walls_;
    std::optional<Layout> layout_;
    std::optional<Render> wanted_;
    std::optional<Render> rendering_;
    std::optional<Render> drawn_;
    std::optional<Render> failed_;
    int generation_ = 0;
    std::map<std::size_t, std::shared_ptr<const PixelBuffer>> fadingPictures_;
    std::map<std::size_t, double> darkening_;
    std::optional<SimulatorLayout> simulator_;
    std::vector<PanelArt> art_;
    Rect canvasScreen_;
    // The stage's rims, one per inner half; each turns with its half.
    std::array<std::vector<FoldedDeviceLayout::RimStrip>, 2> rims_;
    // The look's root perspective and scale, and its value while it moves.
    Transform3D sublayer_;
    std::optional<Transform3D> shownSublayer_;
    std::optional<double> posedHinge_;
    std::optional<HingeMotion> hinge_;
    QPointer<QVariantAnimation> hingeAnimation_;
    QPointer<QVariantAnimation> lookAnimation_;
    std::map<std::pair<std::size_t, bool>, QPointer<QVariantAnimation>> fades_;
    // Lives as long as the object: the panels' handlers and the worker's
    // completions hold it weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
