#include "detail/FoldButtons.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QEnterEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <cmath>

#include "appmodel/DeviceSession.h"
#include "common/BarButtonStyle.h"
#include "common/Icons.h"
#include "common/Spring.h"
#include "common/Theme.h"
#include "detail/HingeSlider.h"
#include "devices/DevicePose.h"

namespace tolvane {

namespace {
// The slider's coming and going: quick, barely past its place.
constexpr Spring sliderSpring{0.2, 0.85};
}  // namespace

namespace {

constexpr int sliderRise = 53;

const char* postureSymbol(FoldPosture posture) {
    switch (posture) {
    case FoldPosture::open: return "iphone.duo.open.landscape";
    case FoldPosture::book: return "iphone.duo.open.partial.landscape";
    case FoldPosture::closed: return "iphone.duo";
    }
    return "";
}

// One posture's button: its symbol turned with the device's drawing, in
// the accent colour while selected.
class PostureButton : public QAbstractButton {
  public:
    PostureButton(FoldPosture posture, const FoldButtons& owner, QWidget* parent)
        : QAbstractButton(parent), posture_(posture), owner_(owner) {
        setFixedSize(34, 28);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        BarButtonStyle::paint(painter, rect(), "", isEnabled(), underMouse(), isDown());
        const int side = BarButtonStyle::symbolSize;
        const QColor tint = Theme::color(isChecked() ? Theme::Color::accent : Theme::Color::primary);
        const QPixmap image = Icons::symbol(postureSymbol(posture_), tint).pixmap(QSize(side, side), devicePixelRatioF());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(QRectF(rect()).center());
        painter.rotate(owner_.symbolDegrees().value_or(0));
        painter.drawPixmap(QRectF(-side / 2.0, -side / 2.0, side, side), image, QRectF(image.rect()));
    }

  private:
    FoldPosture posture_;
    const FoldButtons& owner_;
};

QString postureHelp(FoldPosture posture) {
    switch (posture) {
    case FoldPosture::open: return FoldButtons::tr("Open flat: the inner screen");
    case FoldPosture::book: return FoldButtons::tr("Half open: the inner screen, folded like a book");
    case FoldPosture::closed: return FoldButtons::tr("Close: the cover screen");
    }
    return {};
}

}  // namespace

FoldButtons::FoldButtons(std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (const auto posture : {FoldPosture::open, FoldPosture::book, FoldPosture::closed}) {
        auto* button = new PostureButton(posture, *this, this);
        button->setToolTip(postureHelp(posture));
        // The chosen posture is the button's checked state on the bus; its
        // description stays the help a sighted user reads.
        button->setAccessibleDescription(postureHelp(posture));
        button->setAccessibleName(QString::fromUtf8(title(posture).data(), qsizetype(title(posture).size())));
        connect(button, &QAbstractButton::clicked, this, [this, posture] {
            choose(posture);
            refresh();  // a click toggles the check; the session decides it
        });
        buttons_[static_cast<int>(posture)] = button;
        row->addWidget(button);
    }
    setAttribute(Qt::WA_Hover);
    sliderChange_.setSingleShot(true);
    connect(&sliderChange_, &QTimer::timeout, this, [this] { setShowsSlider(wanted_); });

    watch_.on(session_->foldPosture().changed(), [this] { refresh(); });
    watch_.on(session_->hingeRequest().changed(), [this] { refresh(); });
    watch_.on(session_->pose().changed(), [this] { foldTurnsChanged(); });
    watch_.on(session_->simulatorChassisTurns().changed(), [this] { foldTurnsChanged(); });
    watch_.on(session_->deviceTurns().changed(), [this] { foldTurnsChanged(); });
    watch_.on(session_->orientationTurns().changed(), [this] { foldTurnsChanged(); });
    watch_.on(session_->foldPosture().changed(), [this] { foldTurnsChanged(); });
    foldTurnsChanged();
    refresh();
}

FoldButtons::~FoldButtons() {
    sliderChange_.stop();
    delete slider_;
}

bool FoldButtons::isSelected(FoldPosture posture) const {
    if (const auto requested = session_->requestedFoldPosture()) return *requested == posture;
    return session_->foldPosture().get() == posture;
}

void FoldButtons::choose(FoldPosture posture) {
    if (const auto angle = session_->hingeAngle(); angle && *angle == hingeAngle(posture)) return;
    session_->requestHinge(HingePosition::preset(posture));
}

void FoldButtons::refresh() {
    for (const auto posture : {FoldPosture::open, FoldPosture::book, FoldPosture::closed}) {
        auto* button = buttons_[static_cast<int>(posture)];
        const bool selected = isSelected(posture);
        button->setChecked(selected);
        button->update();
    }
}

void FoldButtons::foldTurnsChanged() {
    const auto turns = session_->foldTurns();
    const auto old = lastFoldTurns_;
    if (turns == old) return;
    lastFoldTurns_ = turns;
    if (!turns) return;
    if (!old || !symbolDegrees_) {
        symbolDegrees_ = double(*turns * 90);
        for (auto* button : buttons_) button->update();
        return;
    }
    const auto d = (((*turns - *old) % 4) + 4) % 4;
    double by = 0;
    if (d == 1)
        by = 90;
    else if (d == 3)
        by = -90;
    else if (d == 2)
        by = session_->rotation() && session_->rotation()->clockwise == true ? 180 : -180;
    if (by == 0) return;
    const double from = *symbolDegrees_;
    const double to = from + by;
    const bool still = session_->reducesMotion && session_->reducesMotion();
    if (turn_) turn_->stop();
    symbolDegrees_ = to;
    if (still) {
        for (auto* button : buttons_) button->update();
        return;
    }
    if (!turn_) {
        turn_ = new QVariantAnimation(this);
        turn_->setObjectName(QStringLiteral("foldSymbolTurn"));
        turn_->setDuration(300);
        turn_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            // Drawn at the animated angle; the target is kept once it ends.
            const double target = *symbolDegrees_;
            symbolDegrees_ = value.toDouble();
            for (auto* button : buttons_) button->repaint();
            symbolDegrees_ = target;
        });
    }
    turn_->setStartValue(from);
    turn_->setEndValue(to);
    turn_->start();
}

void FoldButtons::enterEvent(QEnterEvent* event) {
    setHoveringButtons(true);
    QWidget::enterEvent(event);
}

void FoldButtons::leaveEvent(QEvent* event) {
    setHoveringButtons(false);
    QWidget::leaveEvent(event);
}

bool FoldButtons::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_) {
        if (event->type() == QEvent::Enter) setHoveringSlider(true);
        if (event->type() == QEvent::Leave) setHoveringSlider(false);
    }
    return QWidget::eventFilter(watched, event);
}

void FoldButtons::setHoveringButtons(bool hovering) {
    hoveringButtons_ = hovering;
    updateSlider();
}

void FoldButtons::setHoveringSlider(bool hovering) {
    hoveringSlider_ = hovering;
    updateSlider();
}

void FoldButtons::setDragging(bool dragging) {
    dragging_ = dragging;
    updateSlider();
}

void FoldButtons::updateSlider() {
    sliderChange_.stop();
    wanted_ = hoveringButtons_ || hoveringSlider_ || dragging_;
    if (wanted_ == showsSlider_) return;
    sliderChange_.start(wanted_ ? showDelayMs : hideDelayMs);
}

void FoldButtons::setShowsSlider(bool shows) {
    showsSlider_ = shows;
    const bool offered = shows && session_->device().get().isSimulator() && session_->foldPosture().get();
    if (!offered) {
        if (rise_) rise_->stop();
        if (slider_) slider_->hide();
        return;
    }
    if (!slider_) {
        // A window of its own, so it can stand above the bar.
        slider_ = new HingeSlider(session_, [this](bool dragging) { setDragging(dragging); });
        slider_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
        slider_->setAttribute(Qt::WA_ShowWithoutActivating);
        slider_->setAttribute(Qt::WA_TranslucentBackground);
        slider_->setAttribute(Qt::WA_Hover);
        slider_->installEventFilter(this);
        slider_->adjustSize();
    }
    const QPoint topCentre = mapToGlobal(QPoint(width() / 2, 0));
    const QPoint place(topCentre.x() - slider_->width() / 2, topCentre.y() - sliderRise);
    const bool appears = !slider_->isVisible();
    const bool still = session_->reducesMotion && session_->reducesMotion();
    if (!rise_) {
        rise_ = new QVariantAnimation(this);
        rise_->setStartValue(0.0);
        rise_->setEndValue(1.0);
        rise_->setDuration(static_cast<int>(sliderSpring.settleSeconds() * 1000));
    }
    rise_->stop();
    rise_->disconnect(this);
    if (!appears || still) {
        slider_->move(place);
        slider_->show();
        return;
    }
    slider_->move(place + QPoint(0, sliderRiseDistance));
    slider_->show();
    connect(rise_, &QVariantAnimation::valueChanged, this, [this, place](const QVariant& value) {
        if (!slider_) return;
        const double t = value.toDouble() * sliderSpring.settleSeconds();
        const double left = 1 - sliderSpring.progress(t);
        slider_->move(place + QPoint(0, static_cast<int>(std::lround(sliderRiseDistance * left))));
    });
    connect(rise_, &QVariantAnimation::finished, this, [this, place] {
        if (slider_) slider_->move(place);
    });
    rise_->start();
}

bool FoldButtons::isSliderRising() const {
    return rise_ && rise_->state() == QAbstractAnimation::Running;
}

}  // namespace tolvane
