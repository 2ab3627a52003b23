/*
 * Draws the guide's picture of phone, link and computer from the inputs last handed to follow().
 * That method compares new inputs with the stored ones, gives the Animated members their targets
 * and keeps the times that motions count from. paintEvent() reads the clock, and paintScene()
 * samples the values for that moment without changing them. animating() tells whether something
 * still moves, so its conditions have to keep step with what paintScene() draws. The times given
 * to follow() and animating() must come from Motion::now()'s clock, since painting uses that one.
 */
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <cmath>

#include "common/Theme.h"
#include "guide/ConnectionGuideView.h"

namespace tolvane {

namespace {

constexpr double phoneCentreX = 45;
constexpr double phoneTop = 35;
constexpr double macCentreX = 310;
constexpr double glyphChange = 0.3;

bool spinsOnScreen(const Guide::Glyph& glyph) {
    using Kind = Guide::Glyph::Kind;
    return glyph.kind == Kind::connecting || glyph.kind == Kind::restarting ||
           (glyph.kind == Kind::step && glyph.step == 2);
}

}  // namespace

GuideIllustration::GuideIllustration(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("guideIllustration"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setScale(1);
}

// Rounding up keeps the last fraction of a pixel: at scale 1.25 the width of 370 becomes 462.5,
// hence 463. The width is a minimum, and paintEvent() centres the scene in whatever the layout
// gives beyond it.
void GuideIllustration::setScale(double scale) {
    scale_ = scale;
    setFixedHeight(int(std::ceil((GuideArt::sceneHeight + cableRoom) * scale)));
    setMinimumWidth(int(std::ceil(GuideArt::sceneWidth * scale)));
    update();
}

void GuideIllustration::follow(const Inputs& inputs, double now) {
    using Phase = Guide::Phase;
    const bool first = !followed_;
    followed_ = true;
    // On the first call the previous glyph equals the new one, which makes paintScene() skip the
    // cross-fade, while glyphAt_ still starts the screen's own time.
    if (first || !(inputs.glyph == inputs_.glyph)) {
        previousGlyph_ = first ? inputs.glyph : inputs_.glyph;
        glyphAt_ = now;
    }
    // Has to come before inputs_ is overwritten below, as the loss of the active look shows only
    // against the old inputs.
    if (!first && inputs_.active && !inputs.active) spinFrom_ = GuideArt::spinAngle(now, inputs.reduceMotion);
    const bool guide = inputs.shown == Phase::guide, ready = inputs.shown == Phase::ready;
    const bool bobs = GuideArt::cableBobs(inputs.plugged, inputs.running, inputs.reduceMotion);
    const double rest = GuideArt::cableRest(inputs.plugged, inputs.running, inputs.reduceMotion);
    if (first) {
        attention_.jump(guide ? 1 : 0);
        badge_.jump(guide ? 1 : 0);
        light_.jump(ready ? 1 : 0);
        macGlyph_.jump(ready ? 1 : 0);
        fill_.jump(inputs.filled ? 1 : 0);
        cableY_.jump(rest);
        cableShown_.jump(inputs.showsCable ? 1 : 0);
    } else {
        // Parts come in staggered and leave without delay. Entering the guide, the ring fades in
        // over 0.4 s and the badge starts as it ends; on ready, the light starts at 0.3 s and the
        // small phone at 0.5 s, while the light is still rising.
        attention_.set(guide ? 1 : 0, now, Motion::easeInOut(0.4));
        badge_.set(guide ? 1 : 0, now, Motion::spring(0.35, 0.5), guide ? 0.4 : 0);
        light_.set(ready ? 1 : 0, now, Motion::easeInOut(0.4), ready ? 0.3 : 0);
        macGlyph_.set(ready ? 1 : 0, now, Motion::spring(0.4, 0.6), ready ? 0.5 : 0);
        fill_.set(inputs.filled ? 1 : 0, now, Motion::easeOut(0.5), inputs.filled ? 0.4 : 0);
        // The cable comes and goes with the scene's own motion when the
        // phase changes, and at once otherwise.
        const double cable = inputs.showsCable ? 1 : 0;
        // Compared with the target, not the present value, so a fade under way is left alone;
        // otherwise the next call with an unchanged phase would cut it short with the jump below.
        if (cable != cableShown_.target()) {
            if (inputs.shown != inputs_.shown && !inputs.reduceMotion)
                cableShown_.set(cable, now, Motion::easeInOut(0.5), guide ? 0.45 : 0);
            else
                cableShown_.jump(cable);
        }
        if (!bobs) {
            // The plug springs from wherever its bobbing left it.
            if (bobbing_) cableY_.jump(GuideArt::cableBob(now));
            cableY_.set(rest, now, Motion::spring(0.35, 0.55));
        }
    }
    bobbing_ = bobs;
    inputs_ = inputs;
    update();
}

// A moving value counts from its set() on, delay included, so frames keep coming through the wait
// before the motion starts.
bool GuideIllustration::animating(double now) const {
    for (const Animated* value : {&attention_, &badge_, &light_, &macGlyph_, &fill_, &cableY_, &cableShown_})
        if (value->moving(now)) return true;
    if (bobbing_) return true;
    if (GuideArt::showsDots(inputs_.flow, inputs_.running, inputs_.reduceMotion)) return true;
    const double elapsed = glyphAt_ ? now - *glyphAt_ : 1e9;
    if (elapsed < glyphChange) return true;
    // The phone's bump starts at the same moment and lasts 0.6 s, so the ripple's 1.05 s covers it
    // too.
    if (inputs_.plugsAt && now - *inputs_.plugsAt < GuideArt::rippleDuration) return true;
    if (spinsOnScreen(inputs_.glyph) && inputs_.active && !inputs_.reduceMotion) return true;
    using Kind = Guide::Glyph::Kind;
    // The screens of steps 1 and 3 ask for frames for a limited time after the glyph appeared:
    // with a lead of 0.5 s, step 1 does so until 2.0 s and step 3 until 1.8 s.
    if (inputs_.glyph.kind == Kind::step && inputs_.glyph.step == 1 && elapsed < inputs_.lead + 0.7 + 0.8)
        return true;
    if (inputs_.glyph.kind == Kind::step && inputs_.glyph.step == 3 && elapsed < inputs_.lead + 0.3 + 1.0)
        return true;
    return false;
}

void GuideIllustration::paintEvent(QPaintEvent*) {
    ++frames_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate((width() - GuideArt::sceneWidth * scale_) / 2, 0);
    painter.scale(scale_, scale_);
    paintScene(painter, Motion::now());
}

void GuideIllustration::paintScene(QPainter& painter, double now) const {
    const auto& in = inputs_;
    const QColor secondary = Theme::color(Theme::Color::secondary);

    // The glow behind the scene.
    const QRectF glow(GuideArt::sceneWidth / 2 - 277.5, GuideArt::sceneHeight / 2 - 152, 555, 304);
    // In object mode centre and radius are fractions of the filled rectangle, so 0.5 stretches the
    // gradient into an ellipse that ends at the edges of the 555 by 304 area. In plain coordinates
    // it would be a dot half a point in radius.
    QRadialGradient halo(glow.center(), 0.5);
    halo.setCoordinateMode(QGradient::ObjectMode);
    halo.setCenter(0.5, 0.5);
    halo.setFocalPoint(0.5, 0.5);
    halo.setRadius(0.5);
    halo.setColorAt(0, Theme::isDark() ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 6));
    halo.setColorAt(1, Qt::transparent);
    painter.fillRect(glow, halo);

    // The phone column.
    const auto body = GuideArt::phoneBody(in.isIPad);
    // The bump moves the phone's frame and with it the screen and badge; cable, ripple and label
    // are placed from phoneTop and stay put.
    const double bump = in.plugsAt ? GuideArt::bumpAt(now - *in.plugsAt) : 0;
    const QRectF phone(phoneCentreX - body.width / 2, phoneTop + bump, body.width, body.height);
    const double cableShown = cableShown_.value(now);
    if (cableShown > 0.001) {
        painter.save();
        painter.setOpacity(cableShown);
        const double y = bobbing_ ? GuideArt::cableBob(now) : cableY_.value(now);
        GuideArt::paintCable(painter, QPointF(phoneCentreX, phoneTop + 110 + y));
        painter.restore();
    }
    const double elapsed = glyphAt_ ? now - *glyphAt_ : 1e9;
    GuideArt::ScreenMoment moment;
    moment.glyph = in.glyph;
    moment.elapsed = elapsed;
    moment.lead = in.lead;
    moment.now = now;
    moment.reduceMotion = in.reduceMotion;
    moment.spins = in.active;
    moment.spinFrom = spinFrom_;
    GuideArt::paintPhone(painter, phone, {in.isIPad, in.isAndroid, attention_.value(now)},
                         [&](QPainter& p, const QRectF& screen) {
                             // Both screens are drawn during a change: the old one shrinks to 0.9
                             // and fades out while the new one grows from 0.9 and fades in. Half
                             // way, at 0.15 s, both stand at scale 0.95 and opacity 0.5.
                             const double share = std::clamp(elapsed / glyphChange, 0.0, 1.0);
                             const double eased = Motion::easeInOut(1).progress(share);
                             const auto drawn = [&](const GuideArt::ScreenMoment& shown, double scale,
                                                    double opacity) {
                                 if (opacity <= 0.001) return;
                                 p.save();
                                 p.setOpacity(p.opacity() * opacity);
                                 p.translate(screen.center());
                                 p.scale(scale, scale);
                                 p.translate(-screen.center());
                                 GuideArt::paintScreen(p, screen, shown);
                                 p.restore();
                             };
                             if (share < 1 && !(previousGlyph_ == in.glyph)) {
                                 auto old = moment;
                                 old.glyph = previousGlyph_;
                                 // Shows the outgoing screen with its timed motions finished,
                                 // since the real elapsed time now belongs to the new glyph.
                                 old.elapsed = 1e9;
                                 drawn(old, 1 - 0.1 * eased, 1 - eased);
                             }
                             drawn(moment, share < 1 && !(previousGlyph_ == in.glyph) ? 0.9 + 0.1 * eased : 1,
                                   share < 1 && !(previousGlyph_ == in.glyph) ? eased : 1);
                         });
    const double badge = badge_.value(now);
    // The spring overshoots: coming in, the disc grows to about 1.16 before settling at 1, so the
    // opacity is clamped while the scale is not. Going out, the value dips below 0, and this check
    // then leaves the badge out.
    if (badge > 0.001) {
        painter.save();
        const QPointF centre(phone.right() + 1, phone.top() + 1);
        painter.translate(centre);
        const double scale = std::max(0.01, badge);
        painter.scale(scale, scale);
        painter.setOpacity(std::clamp(badge, 0.0, 1.0));
        GuideArt::paintBadge(painter, QPointF(0, 0));
        painter.restore();
    }
    if (in.plugsAt)
        GuideArt::paintRipple(painter, QPointF(phoneCentreX, phoneTop + body.height),
                              GuideArt::rippleAt(now - *in.plugsAt));
    painter.save();
    painter.setFont(GuideArt::sceneFont(Theme::font(Theme::TextStyle::callout)));
    painter.setPen(secondary);
    painter.drawText(QRectF(phoneCentreX - 100, phoneTop - 26, 200, 20), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(in.label));
    painter.restore();

    // The link column.
    const QRectF band(98, GuideArt::sceneHeight / 2 - 4, 144, 8);
    std::vector<GuideArt::Dot> dots;
    if (GuideArt::showsDots(in.flow, in.running, in.reduceMotion))
        dots = GuideArt::dotsAt(now, in.flow == Guide::Flow::invite, band.width());
    GuideArt::paintLine(painter, band, fill_.value(now), dots);
    {
        const bool usb = in.shown == Guide::Phase::waiting || in.cabled;
        const QString word = usb ? tr("USB") : tr("Wi\u2011Fi");
        painter.save();
        QFont font = GuideArt::sceneFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
        painter.setFont(font);
        painter.setPen(secondary);
        const QFontMetricsF metrics(font);
        const double wordWidth = metrics.horizontalAdvance(word), symbol = metrics.height();
        // Symbol, a gap of 4 and the word are centred over the band as one group. Their bottom
        // edge at 99 - 18 = 81 leaves 10 points to the band's top at 91.
        const double left = band.center().x() - (symbol + 4 + wordWidth) / 2;
        const double bottom = band.bottom() - 18;
        GuideArt::paintSymbol(painter, usb ? "cable.connector" : "wifi",
                              QRectF(left, bottom - symbol, symbol, symbol), secondary);
        painter.drawText(
            QRectF(left + symbol + 4, bottom - metrics.height(), wordWidth + 2, metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, word);
        painter.restore();
    }

    // This computer's column.
    const QSizeF mac = GuideArt::macSize(in.mac);
    const QRectF macFrame(macCentreX - mac.width() / 2, GuideArt::sceneHeight / 2 - mac.height() / 2,
                          mac.width(), mac.height());
    GuideArt::paintMac(painter, macFrame, in.mac, {light_.value(now), macGlyph_.value(now)});
    painter.save();
    painter.setFont(GuideArt::sceneFont(Theme::font(Theme::TextStyle::callout)));
    painter.setPen(secondary);
    painter.drawText(QRectF(macCentreX - 80, macFrame.bottom() + 28 - 20, 160, 20),
                     Qt::AlignHCenter | Qt::AlignBottom, tr("This Computer"));
    painter.restore();
}

}  // namespace tolvane
