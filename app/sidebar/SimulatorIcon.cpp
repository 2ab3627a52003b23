#include "sidebar/SimulatorIcon.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

#include "common/Theme.h"
#include "sidebar/BootLogo.h"

namespace tolvane {

namespace {
constexpr double iconSide = 32;
double iconPictureHeight(const std::optional<SimulatorIcon::Display>& display) {
    return display ? 18 : 20;
}
}  // namespace

SimulatorIcon::SimulatorIcon(bool isIPad, bool active, bool isAndroid, std::optional<Display> display,
                             QWidget* parent)
    : QWidget(parent), active_(active), shown_(active ? 1 : 0) {
    setFixedSize(static_cast<int>(iconSide), static_cast<int>(iconSide));
    picture_ = new SimulatorDevicePicture(
        {isIPad, isAndroid, display},
        active ? SimulatorDevicePicture::Screen::lit : SimulatorDevicePicture::Screen::booting,
        iconPictureHeight(display), this);
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture_->setOpacity(active ? 1 : 0.7);
    motion_ = new QVariantAnimation(this);
    motion_->setDuration(300);
    motion_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        picture_->setOpacity(0.7 + 0.3 * shown_);
        update();
    });
    place();
}

void SimulatorIcon::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    picture_->setScreen(active ? SimulatorDevicePicture::Screen::lit
                               : SimulatorDevicePicture::Screen::booting);
    place();
    motion_->stop();
    motion_->setStartValue(shown_);
    motion_->setEndValue(active ? 1.0 : 0.0);
    motion_->start();
}

double SimulatorIcon::tileOpacity() const {
    return 0.07 + (0.28 - 0.07) * shown_;
}

void SimulatorIcon::place() {
    const QSize size = picture_->sizeHint();
    picture_->resize(size);
    picture_->move((width() - size.width()) / 2, (height() - size.height()) / 2);
}

void SimulatorIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tile = Theme::color(Theme::Color::primary);
    tile.setAlphaF(static_cast<float>(tileOpacity()));
    painter.fillPath(roundedRectPath(QRectF(rect()), 7), tile);
}

}  // namespace tolvane
