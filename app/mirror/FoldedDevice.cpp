/*
 * Draws a folding device as flat planes turned in 3D, either on the simulator stage or as a look
 * of a device frame. Both modes share one list of halves, which paint() projects, sorts by depth
 * and draws, and flatPoint() maps a point back onto the flat screen. A pose is kept as model
 * values, where a motion ends, and optional shown values that win while the motion runs. Looks
 * also have images rendered on a background queue and laid over the halves and walls when they
 * arrive. The hinge calls do nothing until showSimulator() has set a layout.
 */
#include "mirror/FoldedDevice.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <algorithm>
#include <cmath>
#include <exception>

#include "common/MainQueueBridge.h"
#include "common/RenderedImage.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "media/DisplayLayer.h"
#include "media/MirrorSurface.h"
#include "mirror/LayerPicture.h"
#include "mirror/MirrorPaint.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {

namespace {

// The cover's band is rounded on the two corners of the chassis's outer
// edge only, by the chassis's turns from the stage's (+ 2) mod 4.
constexpr std::array<std::array<bool, 4>, 4> coverCorners{{
    {true, false, false, true},  // both minimum-x corners
    {true, true, false, false},  // both minimum-y corners
    {false, true, true, false},  // both maximum-x corners
    {false, false, true, true},  // both maximum-y corners
}};

constexpr double lookSeconds = 0.15;

QRectF foldedRect(const Rect& r) {
    return QRectF(r.minX(), r.minY(), r.width(), r.height());
}

// A plane's own points have z = 0 and the painter needs no z back, so the third row and column of
// the 4x4 matrix drop out. The fourth column stays, as it carries the perspective divide.
QTransform planeTransform(const Transform3D& m) {
    return QTransform(m.m11, m.m12, m.m14, m.m21, m.m22, m.m24, m.m41, m.m42, m.m44);
}

// The curve of Core Animation's ease-out: (0, 0), (0.58, 1), (1, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Gives the eased value itself instead of a curve, because fade() eases a single keyframe segment
// with it.
double easeIn(double t) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve.valueForProgress(t);
}

// Runs on the render queue. An exception throws away the images made so far, so the caller sees
// either the whole list or an empty one, and request() takes an empty one as a failure.
std::vector<QImage> foldedRender(const FoldedDevice::RenderJobs& renderJobs,
                                 const FoldedDevice::Render& render) {
    std::vector<QImage> images;
    try {
        for (auto& image : renderJobs(render.frame, render.jobs()))
            images.push_back(renderedImage(std::move(image)));
    } catch (const std::exception&) {
        images.clear();
    }
    return images;
}

}  // namespace

DispatchQueue& FoldedDevice::queue() {
    // Never destroyed: a render may still be running when the app exits.
    static auto* queue = new DispatchQueue("com.vantorel.tolvane.folded-device");
    return *queue;
}

FoldedDevice::FoldedDevice(std::shared_ptr<MirrorSurface> surface,
                           std::shared_ptr<SimulatorPanelPictures> panels, RenderJobs renderJobs,
                           QObject* parent)
    : QObject(parent),
      surface_(std::move(surface)),
      panels_(std::move(panels)),
      renderJobs_(std::move(renderJobs)) {
    if (!renderJobs_)
        renderJobs_ = [](const DeviceFrame& frame, const std::vector<DeviceFrameRenderer::Job>& jobs) {
            return DeviceFrameRenderer::shared().render(frame, jobs);
        };
    if (panels_) {
        // The panels object is shared and can outlive this one, so its callbacks hold a guarded
        // pointer and do nothing once this object is gone.
        QPointer<FoldedDevice> self(this);
        panels_->setOnSettledPicture([self](bool inner, std::shared_ptr<const PixelBuffer> previous) {
            if (self) self->panelSettled(inner, std::move(previous));
        });
        panels_->setOnDark([self](bool inner) {
            if (self) self->panelWentDark(inner);
        });
    }
}

// The watches go first, so that giving back a replica can't call into an object that is being
// destroyed.
FoldedDevice::~FoldedDevice() {
    replicaWatches_.clear();
    for (const auto& replica : replicas_) giveBack(replica);
}

void FoldedDevice::changed() {
    if (onChange) onChange();
}

// Returns a replica to whichever source made it. The choice rests on usesPanelReplicas_, so that
// flag must still have the value it had when the replica was made.
void FoldedDevice::giveBack(const std::shared_ptr<DisplayLayer>& replica) {
    if (!replica) return;
    if (usesPanelReplicas_ && panels_)
        panels_->removeReplica(replica);
    else if (surface_)
        surface_->removeReplica(replica);
}

// Starts over with count default halves and a new replica for each half that shows video. Rims,
// layout and drawn render are forgotten too, so the caller has to lay them out again; count 0 just
// releases everything.
void FoldedDevice::rebuildHalves(std::size_t count, bool simulator,
                                 const std::optional<SimulatorLayout>& layout) {
    // Old replicas are given back before usesPanelReplicas_ changes, or giveBack() would hand them
    // to the wrong owner.
    replicaWatches_.clear();
    for (const auto& half : halves_) giveBack(half.video);
    usesPanelReplicas_ = simulator && panels_;
    halves_.assign(count, Half{});
    replicas_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::shared_ptr<DisplayLayer> video;
        // Halves 0 and 1 are the two sides of the inner panel, half 2 is the cover.
        if (usesPanelReplicas_)
            video = panels_->makeReplica(i < 2);
        else if (simulator)
            // Only the lit panel's halves show the live picture.
            video = (i > 1) != (layout && layout->innerLit) && surface_ ? surface_->makeReplica() : nullptr;
        else if (surface_)
            video = surface_->makeReplica();
        halves_[i].video = video;
        if (video) replicas_.push_back(video);
    }
    QPointer<FoldedDevice> self(this);
    // Each replica's change of picture leads to a repaint. The guarded pointer covers a posted
    // call that arrives after this object has been destroyed.
    for (const auto& replica : replicas_)
        replicaWatches_.push_back(replica->shownChanged.connect(repaint_.asker(
            [self, repaint = repaint_] {
                repaint.begin();
                if (self) self->changed();
            },
            OnePendingPost::OnMainThread::posted)));
    for (auto& rim : rims_) rim.clear();
    layout_.reset();
    drawn_.reset();
}

void FoldedDevice::mirrorArt(const std::vector<ArtLayer>& art, Half& half) {
    half.body = art;
}

// ---- The simulator stage

void FoldedDevice::showSimulator(const SimulatorLayout& layout, std::vector<PanelArt> art, Rect content,
                                 const Screen& screen, Rect canvasScreen) {
    // Replicas from panels_ are tied to their own panel, so a change of the lit panel needs no
    // rebuild with them. With the surface alone the video has to move to the other halves. Coming
    // from a look simulator_ is empty, so the halves are always made anew and no shown pose of the
    // look is left in them.
    const bool rebuilt =
        !simulator_ || halves_.size() != 3 || (!panels_ && layout.innerLit != simulator_->innerLit);
    if (rebuilt) rebuildHalves(3, true, layout);
    // Reading *simulator_ is allowed here because an empty one has already forced a rebuild. An
    // unchanged layout keeps its rims, while a rebuild has cleared them and needs them computed
    // again.
    const bool same = !rebuilt && *simulator_ == layout;
    art_ = std::move(art);
    canvasScreen_ = canvasScreen;
    if (look_) {
        // The stage has no walls of its own.
        walls_.clear();
        if (lookAnimation_) lookAnimation_->stop();
    }
    look_.reset();
    simulator_ = layout;
    content_ = content;
    sublayer_ = Transform3D::identity();
    shownSublayer_.reset();
    if (!same)
        for (std::size_t i = 0; i < rims_.size(); ++i)
            rims_[i] = layout.regions.size() > i ? FoldedDeviceLayout::rim(i, layout)
                                                 : std::vector<FoldedDeviceLayout::RimStrip>{};
    for (std::size_t i = 0; i < halves_.size(); ++i) {
        Half& half = halves_[i];
        // Both inner halves use the first panel's art and the cover uses the second's. With fewer
        // entries in art_, panel is null and the half falls back to the screen passed in and to
        // the plain shell.
        const std::size_t k = i == 2 ? 1 : 0;
        half.clip = i < layout.regions.size() ? layout.region(i, 2) : Rect();
        const PanelArt* panel = k < art_.size() ? &art_[k] : nullptr;
        mirrorArt(panel ? panel->rendered : std::vector<ArtLayer>{}, half);
        half.screen = screen;
        if (panel) {
            // The negative inset grows the screen by the bleed on every side: with a bleed of 2, a
            // 100 wide screen becomes 104 wide and starts 2 further left.
            half.screen.rect = panel->screen.insetBy(-panel->bleed, -panel->bleed);
            half.screen.radius = panel->screenRadius;
            half.screen.corners = panel->screenCorners;
        }
        // One visible image is enough to show the drawn body. With none, the plain shell stands in
        // for it, so exactly one of the two flags is set.
        const bool found =
            panel && std::any_of(panel->rendered.begin(), panel->rendered.end(),
                                 [](const ArtLayer& l) { return !l.hidden && !l.image.isNull(); });
        half.bodyHidden = !found;
        half.shellHidden = found;
        // Without panel pictures there is one live picture, and it belongs to the lit panel. With
        // innerLit set, halves 0 and 1 give true != true and stay visible, while the cover gives
        // false != true and is hidden.
        half.screenHidden = !panels_ && ((i < 2) != layout.innerLit);
        if (layout.regions.size() >= 3)
            half.shell = i == 2 ? layout.regions[2] : layout.regions[0].unionWith(layout.regions[1]);
        half.shellRadius = layout.outerRadius;
        half.shellBorder = layout.bandWidth;
        // Moves a colour channel 12% of the way to white, so that a dark metal still stands out
        // from the black shell: 0 becomes 0.12, 51 becomes 0.2 + 0.8 * 0.12 = 0.296, and 255 stays
        // 1. The mask picks the low byte, so the caller shifts the wanted channel down first.
        const auto lift = [](std::uint32_t byte) {
            const double c = double(byte & 0xff) / 255;
            return c + (1 - c) * 0.12;
        };
        half.shellColour =
            QColor::fromRgbF(lift(layout.metal >> 16), lift(layout.metal >> 8), lift(layout.metal));
        // The remainder of a negative number is negative in C++, hence the added 4: turns = -3
        // gives -1, then 3, and turns = 0 gives 2, the maximum-x corners.
        half.shellCorners = i == 2 ? coverCorners[std::size_t(((layout.turns + 2) % 4 + 4) % 4)]
                                   : std::array<bool, 4>{true, true, true, true};
        if (panels_) {
            // A panel's own pictures stand in the chassis's orientation;
            // the inner panel's a quarter turn further.
            const std::int64_t q = i < 2 ? layout.turns + 1 : layout.turns;
            half.screen.pictureTurns = ((q % 4) + 4) % 4;
            half.screen.source = unitRect;
        }
    }
    changed();
}

// Ends a motion and drops the shown values, so painting falls back to the model pose. It doesn't
// ask for a repaint; that is left to the callers.
void FoldedDevice::stopHinge() {
    hinge_.reset();
    if (hingeAnimation_) hingeAnimation_->stop();
    for (auto& half : halves_) {
        half.shownTransform.reset();
        half.shownHidden.reset();
        half.shownShade.reset();
    }
}

// Sets a resting pose and cancels a running motion. The angle is compared with exactly 0, so even
// a slightly open hinge shows the first half.
void FoldedDevice::poseSimulator(double hinge) {
    if (!simulator_) return;
    stopHinge();
    posedHinge_ = hinge;
    const auto t = simulator_->transforms(hinge);
    for (std::size_t i = 0; i < halves_.size() && i < t.size(); ++i) {
        Half& half = halves_[i];
        // Closed, the cover stands in front of the first half.
        half.hidden = i == 0 && hinge == 0;
        half.transform = t[i];
        half.shade = FoldedDeviceLayout::stageShade(t[i]);
    }
    changed();
}

// Plays angles spaced interval seconds apart, the first one due at beginTime on the
// hostMediaTime() clock. A single angle is just posed, and an empty list changes nothing.
void FoldedDevice::animateSimulator(const std::vector<double>& angles, double interval, double beginTime) {
    if (!simulator_ || angles.size() < 2) {
        if (!angles.empty()) poseSimulator(angles.back());
        return;
    }
    HingeMotion motion;
    motion.angles = angles;
    motion.interval = interval;
    motion.begin = beginTime;
    motion.frames.reserve(angles.size());
    for (double angle : angles) motion.frames.push_back(simulator_->transforms(angle));
    // The model values are the motion's end, as a pose would leave them.
    poseSimulator(angles.back());
    // Has to follow poseSimulator(), whose stopHinge() would clear the motion again.
    hinge_ = std::move(motion);
    // Time left until the last angle is due. Five angles 0.25 s apart that begin 0.5 s from now
    // take 0.5 + 4 * 0.25 = 1.5 s, so 1500 ms. If the end has already passed the result is
    // negative, and the duration is raised to 1 ms so that the finished handler still runs.
    const double seconds = hinge_->begin - hostMediaTime() + interval * double(angles.size() - 1);
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(QStringLiteral("hinge"));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(std::max(1, int(std::ceil(seconds * 1000))));
    // The animation serves as a ticker and its value is ignored. stepHinge() reads the clock
    // itself, so late ticks skip ahead instead of stretching the motion.
    connect(animation, &QVariantAnimation::valueChanged, this, [this] { stepHinge(); });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        stopHinge();
        changed();
    });
    hingeAnimation_ = animation;
    // Shows the motion's first pose at once; the model values already hold the last one and would
    // otherwise flash up before the first tick.
    stepHinge();
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FoldedDevice::stepHinge() {
    if (!hinge_) return;
    const HingeMotion& motion = *hinge_;
    const double last = double(motion.frames.size() - 1);
    // Position in the list of angles, counted in intervals. With an interval of 0.1 s, 0.25 s
    // after the beginning gives 2.5: halfway between frames 2 and 3. Before the beginning it stays
    // at the first frame, after the end at the last.
    const double at = std::clamp((hostMediaTime() - motion.begin) / motion.interval, 0.0, last);
    const auto i0 = std::size_t(std::floor(at));
    // On the last frame i0 + 1 would be past the end; both indices then name the same frame.
    const std::size_t i1 = std::min(i0 + 1, motion.frames.size() - 1);
    const double fraction = at - double(i0);
    for (std::size_t i = 0; i < halves_.size() && i < 3; ++i) {
        Half& half = halves_[i];
        half.shownTransform = Transform3D::interpolate(motion.frames[i0][i], motion.frames[i1][i], fraction);
        half.shownShade = FoldedDeviceLayout::stageShade(*half.shownTransform);
        // Decided by the angle the segment starts from, so a motion that opens from 0 keeps the
        // first half hidden until the second angle is due.
        if (i == 0) half.shownHidden = motion.angles[i0] == 0;
    }
    changed();
}

bool FoldedDevice::isHingeMoving() const {
    return hinge_.has_value();
}

// The angle on screen now, by the same clock and clamping as stepHinge(). With angles 0, 90 and
// 180 and 1.5 intervals gone it is 90 + 90 * 0.5 = 135. At rest it is the angle last posed.
std::optional<double> FoldedDevice::shownHinge() const {
    if (!hinge_) return posedHinge_;
    const double last = double(hinge_->angles.size() - 1);
    const double at = std::clamp((hostMediaTime() - hinge_->begin) / hinge_->interval, 0.0, last);
    const auto i0 = std::size_t(std::floor(at));
    const std::size_t i1 = std::min(i0 + 1, hinge_->angles.size() - 1);
    return hinge_->angles[i0] + (hinge_->angles[i1] - hinge_->angles[i0]) * (at - double(i0));
}

// Animates one overlay of one half: the previous picture if previous is set, else the black wake.
// Keys are pairs of time, from 0 to 1 over the whole duration, and opacity; they must not be empty
// and must be in order of time.
void FoldedDevice::fade(std::size_t index, bool previous, std::vector<std::pair<double, double>> keys,
                        int milliseconds, bool easeInFirst,
                        const std::shared_ptr<const PixelBuffer>& picture) {
    // The two overlays of a half have separate keys and can fade at the same time, while a new
    // fade replaces a running one of its own kind. An animation stopped early emits no finished
    // signal, so the replaced fade doesn't reset the opacity its successor is about to set.
    const auto key = std::make_pair(index, previous);
    if (auto found = fades_.find(key); found != fades_.end() && found->second) found->second->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(QStringLiteral("settle"));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(milliseconds);
    const QEasingCurve curve =
        keys.size() == 2 ? (previous ? easeInOut() : easeOut()) : QEasingCurve(QEasingCurve::Linear);
    const auto value = [keys, curve, easeInFirst](double t) {
        if (keys.size() == 2)
            return keys[0].second + (keys[1].second - keys[0].second) * curve.valueForProgress(t);
        // Keyframes: the first segment eases in, the rest are linear.
        for (std::size_t k = 1; k < keys.size(); ++k)
            if (t <= keys[k].first || k + 1 == keys.size()) {
                // Keys at the same time give a span of 0; the segment then counts as complete
                // instead of dividing by zero.
                const double span = keys[k].first - keys[k - 1].first;
                double local = span > 0 ? std::clamp((t - keys[k - 1].first) / span, 0.0, 1.0) : 1;
                if (k == 1 && easeInFirst) local = easeIn(local);
                return keys[k - 1].second + (keys[k].second - keys[k - 1].second) * local;
            }
        return keys.back().second;
    };
    const auto set = [this, index, previous](double opacity) {
        // The halves may have been rebuilt with a smaller count since the fade began.
        if (index >= halves_.size()) return;
        (previous ? halves_[index].previousOpacity : halves_[index].wake) = opacity;
        changed();
    };
    set(value(0));
    connect(animation, &QVariantAnimation::valueChanged, this,
            [set, value](const QVariant& v) { set(value(v.toDouble())); });
    connect(animation, &QVariantAnimation::finished, this, [this, set, index, previous, picture] {
        // The layer's own opacity is none: it ends transparent.
        set(0);
        // The picture goes along so that settleFinished() can tell whether this fade is still the
        // current one.
        if (previous) settleFinished(index, picture);
    });
    fades_[key] = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Reveals a panel's live picture. If there is a usable previous picture it lies on top and fades
// out over 300 ms; otherwise black lifts off over 160 ms. Without a simulator layout, or with
// reduced motion, the live picture simply appears.
void FoldedDevice::panelSettled(bool inner, std::shared_ptr<const PixelBuffer> picture) {
    if (!simulator_ || motionReduced()) return;
    const double now = hostMediaTime();
    for (std::size_t index : inner ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{2}) {
        if (index >= halves_.size()) continue;
        Half& half = halves_[index];
        double from = 1;
        if (auto end = darkening_.find(index); end != darkening_.end()) {
            // While the panel is still going dark, the lift starts from the black already reached,
            // so the screen doesn't jump to full black first. Once the 0.26 s are over it starts
            // from 1.
            if (now < end->second) from = half.wake;
            darkening_.erase(end);
        }
        const QImage image = picture ? layerPicture(picture) : QImage();
        if (!image.isNull()) {
            half.previous = image;
            fadingPictures_[index] = picture;
            fade(index, true, {{0, 1}, {1, 0}}, 300, false, picture);
        } else {
            fade(index, false, {{0, from}, {1, 0}}, 160, false, nullptr);
        }
    }
}

// Lays black over a panel's halves, starting from the wake they already have, so a repeated call
// causes no jump. The deadline kept in darkening_ matches the fade's 260 ms, and panelSettled()
// uses it to know whether the fade is still under way; the two must change together.
void FoldedDevice::panelWentDark(bool inner) {
    if (!simulator_ || motionReduced()) return;
    const double now = hostMediaTime();
    for (std::size_t index : inner ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{2}) {
        if (index >= halves_.size()) continue;
        darkening_[index] = now + 0.26;
        // Black is reached after 0.16 s and held to the end.
        fade(index, false, {{0, halves_[index].wake}, {0.6153846153846154, 1}, {1, 1}}, 260, true, nullptr);
    }
}

// Drops the old picture after its fade. If another picture has begun to fade on this half, or
// hide() has cleared the list, the pictures differ and the newer state is left alone.
void FoldedDevice::settleFinished(std::size_t index, const std::shared_ptr<const PixelBuffer>& picture) {
    const auto found = fadingPictures_.find(index);
    const std::shared_ptr<const PixelBuffer> fading =
        found == fadingPictures_.end() ? nullptr : found->second;
    if (fading != picture || index >= halves_.size()) return;
    if (found != fadingPictures_.end()) fadingPictures_.erase(found);
    halves_[index].previous = QImage();
    changed();
}

// ---- The device-frame looks

Transform3D FoldedDevice::sublayer() const {
    return shownSublayer_.value_or(sublayer_);
}

// Lays out a look and, if asked, moves to it from whatever is on screen. The art and screen come
// in the drawing's coordinates. Without a placement there is no render plan, so nothing is
// rendered and there are no walls or strips.
void FoldedDevice::showLook(const Look& look, Rect content, std::vector<ArtLayer> art,
                            const std::optional<DeviceFrameLayout::Placement>& placement,
                            const Screen& screen, bool animated) {
    if (simulator_) stopHinge();
    simulator_.reset();
    if (halves_.size() != look.halfCount()) rebuildHalves(look.halfCount(), false, std::nullopt);
    // Read before look_ is overwritten: a first look has no earlier pose to move from and appears
    // at once.
    const bool hadLook = look_.has_value();
    look_ = look;
    content_ = content;
    const Rect bounds = rootBounds();

    Rect artBounds = Rect::null();
    for (const auto& layer : art)
        if (!layer.hidden && !layer.image.isNull()) artBounds = artBounds.unionWith(layer.frame);
    // The flat device in the drawing's own coordinates.
    Rect device;
    if (placement) {
        // Millimetres around the device's centre become points. With 4 points per mm and a centre
        // at x = 200, bounds from -35 with a width of 70 start at -35 * 4 + 200 = 60 and are 280
        // wide.
        const Rect mm = placement->frame.viewBounds();
        device = Rect(mm.minX() * placement->ptPerMM + placement->center.x,
                      mm.minY() * placement->ptPerMM + placement->center.y, mm.width() * placement->ptPerMM,
                      mm.height() * placement->ptPerMM);
    } else {
        device = artBounds.isNull() ? screen.rect : artBounds.unionWith(screen.rect);
    }
    // Half planes are local to the content rect, so its origin is taken off here; paint() adds it
    // back as the last step of its matrix.
    device = device.offsetBy(-content.minX(), -content.minY());

    const FoldedDeviceLayout::LookPose pose = FoldedDeviceLayout::lookPose(look, bounds, device);
    std::optional<FoldedRenderPlan::Plan> plan;
    if (placement) plan = FoldedRenderPlan::plan(look, *placement, pose.turns, bounds, device);
    std::optional<Layout> shape;
    if (plan) shape.emplace(plan->render);
    // Rendered images fit the layout they were made for. With the same layout the old ones stay up
    // until new ones arrive; with another they are cleared and the flat art shows meanwhile.
    if (shape != layout_) {
        layout_ = shape;
        clearArt();
    }
    // Must come before the wall poses are collected below, so that each new wall has an entry
    // there.
    layWalls(plan ? plan->walls : std::vector<std::vector<FoldedRenderPlan::Facet>>{}, pose.turns, bounds);
    for (std::size_t i = 0; i < halves_.size(); ++i) {
        Half& half = halves_[i];
        half.clip = FoldedDeviceLayout::halfRect(i, look, bounds);
        mirrorArt(art, half);
        half.screen = screen;
        half.screen.rect = screen.rect.offsetBy(-content.minX(), -content.minY());
        half.screenHidden = false;
        half.shellHidden = true;
        half.hidden = false;
        layStrips(plan && i < plan->halves.size() ? plan->halves[i] : std::vector<FoldedRenderPlan::Strip>{},
                  half);
    }

    // The new pose, moved to over 0.15 s once a look was shown.
    const Transform3D toSublayer = pose.perspective.then(Transform3D::scale(pose.fit, pose.fit, 1));
    struct Ends {
        Transform3D from, to;
    };
    // The starting points are what is shown now, not the old model, so a look that interrupts
    // another motion goes on from where that one stood. They have to be read before the model
    // values are overwritten.
    const Transform3D fromSublayer = sublayer();
    std::vector<Ends> halfEnds, wallEnds;
    std::vector<std::pair<double, double>> shadeEnds;
    for (std::size_t i = 0; i < halves_.size(); ++i) {
        Half& half = halves_[i];
        const Transform3D to = i < pose.turns.size() ? pose.turns[i] : Transform3D::identity();
        halfEnds.push_back({half.shownTransform.value_or(half.transform), to});
        shadeEnds.emplace_back(half.shownShade.value_or(half.shade),
                               i < pose.shades.size() ? pose.shades[i] : 0);
        half.transform = to;
        half.shade = shadeEnds.back().second;
    }
    for (std::size_t i = 0; i < walls_.size(); ++i) {
        Wall& wall = walls_[i];
        const Transform3D to = i < pose.turns.size() ? pose.turns[i] : wall.transform;
        wallEnds.push_back({wall.shownTransform.value_or(wall.transform), to});
        wall.transform = to;
    }
    sublayer_ = toSublayer;
    if (lookAnimation_) lookAnimation_->stop();
    // With a value, shows the pose at that fraction of the way; without one, ends the motion by
    // dropping the shown values. The ends are held as copies, and the loops check both sizes
    // because halves and walls can be rebuilt while the animation lives.
    const auto present = [this, fromSublayer, toSublayer, halfEnds, wallEnds,
                          shadeEnds](std::optional<double> t) {
        if (!t) {
            shownSublayer_.reset();
            for (auto& half : halves_) {
                half.shownTransform.reset();
                half.shownShade.reset();
            }
            for (auto& wall : walls_) wall.shownTransform.reset();
            changed();
            return;
        }
        shownSublayer_ = Transform3D::interpolate(fromSublayer, toSublayer, *t);
        for (std::size_t i = 0; i < halves_.size() && i < halfEnds.size(); ++i) {
            halves_[i].shownTransform = Transform3D::interpolate(halfEnds[i].from, halfEnds[i].to, *t);
            // A shade going from 0.2 to 0.6 is 0.4 at t = 0.5. The animation's curve has already
            // eased t, so this stays linear.
            halves_[i].shownShade = shadeEnds[i].first + (shadeEnds[i].second - shadeEnds[i].first) * *t;
        }
        for (std::size_t i = 0; i < walls_.size() && i < wallEnds.size(); ++i)
            walls_[i].shownTransform = Transform3D::interpolate(wallEnds[i].from, wallEnds[i].to, *t);
        changed();
    };
    if (animated && hadLook) {
        auto* animation = new QVariantAnimation(this);
        animation->setObjectName(QStringLiteral("look"));
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(int(lookSeconds * 1000));
        animation->setEasingCurve(easeOut());
        connect(animation, &QVariantAnimation::valueChanged, this,
                [present](const QVariant& v) { present(v.toDouble()); });
        connect(animation, &QVariantAnimation::finished, this, [present] { present(std::nullopt); });
        lookAnimation_ = animation;
        // The model already holds the new pose, so the old one is put back on screen before the
        // first tick.
        present(0.0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        present(std::nullopt);
    }
    // Comes last, since apply() checks its images against the layout_ and strips laid out above.
    if (plan) request(plan->render);
}

// Brings the flat art back in place of the rendered images. Forgetting drawn_ matters as well:
// request() would otherwise skip a render equal to the one whose images were just removed.
void FoldedDevice::clearArt() {
    for (auto& half : halves_) {
        for (auto& strip : half.lit) strip.image = QImage();
        half.bodyHidden = false;
    }
    for (auto& wall : walls_)
        for (auto& facet : wall.facets) facet.image = QImage();
    drawn_.reset();
}

// Adjusts the walls in place, so those that remain keep their pose and images. An added wall
// starts at its half's new turn and therefore doesn't swing in from elsewhere.
void FoldedDevice::layWalls(const std::vector<std::vector<FoldedRenderPlan::Facet>>& walls,
                            const std::vector<Transform3D>& transforms, Rect) {
    if (walls_.size() > walls.size()) walls_.resize(walls.size());
    while (walls_.size() < walls.size()) {
        Wall wall;
        const std::size_t index = walls_.size();
        if (index < transforms.size()) wall.transform = transforms[index];
        walls_.push_back(std::move(wall));
    }
    for (std::size_t i = 0; i < walls.size(); ++i) {
        Wall& wall = walls_[i];
        wall.facets.resize(walls[i].size());
        for (std::size_t k = 0; k < walls[i].size(); ++k) {
            wall.facets[k].bounds = walls[i][k].bounds;
            wall.facets[k].transform = walls[i][k].transform;
        }
    }
}

// Resizing keeps the images of the strips that remain, so they can stay up until the next render
// arrives.
void FoldedDevice::layStrips(const std::vector<FoldedRenderPlan::Strip>& strips, Half& half) {
    half.lit.resize(strips.size());
    for (std::size_t k = 0; k < strips.size(); ++k) half.lit[k].frame = strips[k].rect;
}

// Keeps at most one render running and remembers the latest wish. If A is running when B and then
// C are asked for, B is never rendered and C starts when A is done. A render equal to the one
// drawn or the last one failed isn't started again.
void FoldedDevice::request(const Render& render) {
    wanted_ = render;
    if (drawn_ && *drawn_ == render) return;
    if (failed_ && *failed_ == render) return;
    if (rendering_) return;
    rendering_ = render;
    QPointer<FoldedDevice> self(this);
    std::weak_ptr<bool> alive = alive_;
    // The worker gets copies of all it needs and touches no member; everything else happens back
    // on the main queue.
    queue().async([self, alive, render, generation = generation_, renderJobs = renderJobs_] {
        auto images = foldedRender(renderJobs, render);
        MainQueue::post([self, alive, render, generation, images = std::move(images)] {
            if (alive.expired() || !self) return;
            FoldedDevice& folded = *self;
            folded.rendering_.reset();
            // hide() raises the generation, so a result begun before it is dropped. rendering_ is
            // reset even then, or no later render could start.
            if (generation == folded.generation_) {
                if (images.empty())
                    folded.failed_ = render;
                else
                    folded.apply(render, images);
            }
            // Picks up whatever was asked for while this render ran.
            if (folded.wanted_) folded.request(*folded.wanted_);
        });
    });
}

// Deals out the images in a fixed order: the strips of each half in turn, then the facets of each
// wall. The render's jobs have to be in that same order. If the list is too short, the places left
// over get null images.
void FoldedDevice::apply(const Render& render, const std::vector<QImage>& images) {
    if (!look_) return;
    // Laid out for another shape since the render began: its images would
    // land in the wrong places.
    if (!layout_ || !(*layout_ == Layout(render))) return;
    std::size_t next = 0;
    const auto take = [&]() { return next < images.size() ? images[next++] : (++next, QImage()); };
    for (auto& half : halves_) {
        // A single missing strip keeps the half's flat art visible underneath, so there is no hole
        // in the device.
        bool complete = true;
        for (auto& strip : half.lit) {
            strip.image = take();
            if (strip.image.isNull()) complete = false;
        }
        half.bodyHidden = complete;
    }
    for (auto& wall : walls_)
        for (auto& facet : wall.facets) facet.image = take();
    drawn_ = render;
    changed();
}

std::size_t FoldedDevice::shownArtImages() const {
    std::size_t count = 0;
    for (const auto& half : halves_)
        for (const auto& strip : half.lit) count += strip.image.isNull() ? 0 : 1;
    for (const auto& wall : walls_)
        for (const auto& facet : wall.facets) count += facet.image.isNull() ? 0 : 1;
    return count;
}

bool FoldedDevice::showsFlatArt(std::size_t index) const {
    return index < halves_.size() && !halves_[index].bodyHidden;
}

// Returns to showing nothing: motions stop, replicas are given back and remembered renders are
// dropped, a failed one included, so it may be tried again later.
void FoldedDevice::hide() {
    if (!look_ && halves_.empty()) return;
    look_.reset();
    simulator_.reset();
    stopHinge();
    if (lookAnimation_) lookAnimation_->stop();
    for (auto& [key, animation] : fades_)
        if (animation) animation->stop();
    fades_.clear();
    fadingPictures_.clear();
    darkening_.clear();
    rebuildHalves(0, false, std::nullopt);
    layWalls({}, {}, Rect());
    shownSublayer_.reset();
    sublayer_ = Transform3D::identity();
    // Makes the completion of a render still running ignore its images.
    ++generation_;
    layout_.reset();
    wanted_.reset();
    drawn_.reset();
    failed_.reset();
    changed();
}

// ---- Hit testing and painting

std::vector<Transform3D> FoldedDevice::shownTransforms() const {
    std::vector<Transform3D> transforms;
    transforms.reserve(halves_.size());
    for (const auto& half : halves_) transforms.push_back(half.shownTransform.value_or(half.transform));
    return transforms;
}

// Maps a point in the view to the flat screen; with nothing shown the point comes back unchanged.
// The stage follows the moving pose. A look uses its model values, so during the short move a
// point is already matched against the final pose.
std::optional<Point> FoldedDevice::flatPoint(Point at) const {
    if (simulator_) {
        std::vector<Rect> screens;
        for (const auto& panel : art_) screens.push_back(panel.screen);
        return FoldedDeviceLayout::flatPointOnStage(at, *simulator_, content_, shownTransforms(), screens,
                                                    canvasScreen_);
    }
    if (!look_) return at;
    std::vector<Transform3D> transforms;
    for (const auto& half : halves_) transforms.push_back(half.transform);
    return FoldedDeviceLayout::flatPointOnLook(at, *look_, content_, transforms, sublayer_);
}

void FoldedDevice::paint(QPainter& painter) const {
    if (!isActive()) return;
    const Rect bounds = rootBounds();
    const Point c = bounds.center();
    const Transform3D toView = Transform3D::translation(content_.minX(), content_.minY(), 0);
    // Shared last part of every plane's matrix: the perspective and fit act about the centre of
    // the bounds, then the result moves to the content's place in the view.
    const Transform3D root = Transform3D::about(c, sublayer()).then(toView);

    // Every plane with what it shows; drawn back to front, those facing
    // away not at all.
    struct Plane {
        Transform3D matrix;
        Rect rect;
        double depth = 0;
        int kind = 0;  // 0 half, 1 rim strip, 2 wall facet
        std::size_t index = 0, item = 0;
    };
    std::vector<Plane> planes;
    const auto add = [&](const Transform3D& matrix, const Rect& rect, int kind, std::size_t index,
                         std::size_t item) {
        // Corners in order around the rect, clockwise on screen where y points down, which the
        // sign of the area below relies on.
        const double xs[] = {rect.minX(), rect.maxX(), rect.maxX(), rect.minX()};
        const double ys[] = {rect.minY(), rect.minY(), rect.maxY(), rect.maxY()};
        double area = 0;
        Point seen[4];
        for (int k = 0; k < 4; ++k) {
            const auto p = matrix.project(xs[k], ys[k]);
            // A corner that can't be projected drops the whole plane.
            if (!p) return;
            seen[k] = *p;
        }
        // Sums to twice the signed area. A 10 by 5 rect facing the viewer gives 100; seen from
        // behind its corners run the other way and it gives -100.
        for (int k = 0; k < 4; ++k) area += seen[k].x * seen[(k + 1) % 4].y - seen[(k + 1) % 4].x * seen[k].y;
        if (area <= 0) return;  // turned away (or edge-on)
        // One depth, taken at the plane's middle, stands for the whole plane. Smaller values are
        // farther away and are drawn first.
        const auto middle = matrix.apply(rect.midX(), rect.midY());
        planes.push_back({matrix, rect, middle.w != 0 ? middle.z / middle.w : middle.z, kind, index, item});
    };
    for (std::size_t w = 0; w < walls_.size(); ++w) {
        const Transform3D wall =
            Transform3D::about(c, walls_[w].shownTransform.value_or(walls_[w].transform)).then(root);
        for (std::size_t k = 0; k < walls_[w].facets.size(); ++k) {
            const FacetLayer& facet = walls_[w].facets[k];
            const Rect local(0, 0, facet.bounds.width(), facet.bounds.height());
            add(Transform3D::layer(local, c, 0, facet.transform).then(wall), local, 2, w, k);
        }
    }
    for (std::size_t i = 0; i < halves_.size(); ++i) {
        const Half& half = halves_[i];
        const Transform3D turn = Transform3D::about(c, half.shownTransform.value_or(half.transform));
        // Rim strips turn with their half but are added before the hidden check, so a hidden half
        // still shows its rim.
        if (i < rims_.size())
            for (std::size_t k = 0; k < rims_[i].size(); ++k) {
                const auto& strip = rims_[i][k];
                add(Transform3D::layer(strip.bounds, strip.position, strip.zPosition, strip.transform)
                        .then(turn)
                        .then(root),
                    strip.bounds, 1, i, k);
            }
        if (half.shownHidden.value_or(half.hidden)) continue;
        add(turn.then(root), bounds, 0, i, 0);
    }
    // Equal depths keep the order of adding: walls, then for each half its rim strips before its
    // own plane.
    std::stable_sort(planes.begin(), planes.end(),
                     [](const Plane& a, const Plane& b) { return a.depth < b.depth; });

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Each plane sets the complete transform on top of this one, so the planes' matrices don't
    // pile up.
    const QTransform outer = painter.worldTransform();
    for (const Plane& plane : planes) {
        painter.setWorldTransform(planeTransform(plane.matrix) * outer);
        // The clip of a half drawn earlier would otherwise cut off the rim strips and facets,
        // which set none.
        painter.setClipping(false);
        if (plane.kind == 1) {
            const auto& strip = rims_[plane.index][plane.item];
            QLinearGradient gradient(0, strip.bounds.minY(), 0, strip.bounds.maxY());
            for (std::size_t s = 0; s < strip.colours.size(); ++s) {
                const auto& rgb = strip.colours[s];
                // There must be no more colours in a strip than entries in rimLocations.
                gradient.setColorAt(FoldedDeviceLayout::rimLocations[s],
                                    QColor::fromRgbF(rgb[0], rgb[1], rgb[2]));
            }
            painter.fillRect(foldedRect(strip.bounds), gradient);
            continue;
        }
        if (plane.kind == 2) {
            const FacetLayer& facet = walls_[plane.index].facets[plane.item];
            if (!facet.image.isNull()) painter.drawImage(foldedRect(plane.rect), facet.image);
            continue;
        }
        const Half& half = halves_[plane.index];
        // Each half's plane covers the whole bounds; this clip is what limits it to its own part.
        painter.setClipRect(foldedRect(half.clip));
        if (!half.shellHidden) {
            const QRectF shell = foldedRect(half.shell);
            // The pen is centred on the path, so the path moves in by half its width: a border of
            // 6 insets it by 3 and a radius of 20 becomes 17, and the outer edge lands on the
            // shell's rect.
            const double inset = half.shellBorder / 2;
            const QPainterPath outline =
                screenClip(shell.adjusted(inset, inset, -inset, -inset),
                           std::max(0.0, half.shellRadius - inset), half.shellCorners);
            painter.setBrush(Qt::black);
            // Qt draws a pen of width 0 as a hairline, so no border needs NoPen.
            painter.setPen(half.shellBorder > 0 ? QPen(half.shellColour, half.shellBorder) : QPen(Qt::NoPen));
            painter.drawPath(outline);
        }
        if (!half.screenHidden) {
            const QRectF screen = foldedRect(half.screen.rect);
            // The inner save lets the rounded screen clip be undone, leaving the half's own clip
            // for the body and strips.
            painter.save();
            painter.setClipPath(screenClip(screen, half.screen.radius, half.screen.corners),
                                Qt::IntersectClip);
            // Black ground for a half that has no video or no picture yet.
            painter.fillRect(screen, Qt::black);
            if (half.video)
                if (const auto sample = half.video->shown())
                    drawPicture(painter, layerPicture(sample->buffer), screen, half.screen.source,
                                half.screen.pictureTurns);
            // The order matters from here: the old picture covers the live one, the fold's shade
            // darkens both, and the wake's black lies over everything on the screen.
            if (!half.previous.isNull() && half.previousOpacity > 0) {
                painter.setOpacity(half.previousOpacity);
                drawPicture(painter, half.previous, screen, unitRect, half.screen.pictureTurns);
                painter.setOpacity(1);
            }
            const double shade = half.shownShade.value_or(half.shade);
            if (shade > 0) painter.fillRect(screen, QColor::fromRgbF(0, 0, 0, std::min(1.0, shade)));
            if (half.wake > 0) painter.fillRect(screen, QColor::fromRgbF(0, 0, 0, std::min(1.0, half.wake)));
            painter.restore();
        }
        if (!half.bodyHidden)
            for (const auto& layer : half.body)
                if (!layer.hidden && !layer.image.isNull())
                    painter.drawImage(foldedRect(layer.frame), layer.image);
        // Rendered strips go on top of the flat art, so in a half whose render is incomplete they
        // cover what they can.
        for (const auto& strip : half.lit)
            if (!strip.image.isNull()) painter.drawImage(foldedRect(strip.frame), strip.image);
    }
    painter.restore();
}

}  // namespace tolvane
