#include "common/FadingLabel.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QStyle>

#include "platform/DesktopMotion.h"

namespace tolvane {

FadingLabel::FadingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), reducesMotion([] { return DesktopMotion::reducesMotion(); }) {
    fade_ = new QVariantAnimation(this);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setDuration(fadeMilliseconds);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        progress_ = 1;
        previous_.clear();
        update();
    });
}

void FadingLabel::setText(const QString& text) {
    if (text == QLabel::text()) return;
    const QString old = QLabel::text();
    fade_->stop();
    QLabel::setText(text);
    if (old.isEmpty() || (reducesMotion && reducesMotion())) {
        previous_.clear();
        progress_ = 1;
        update();
        return;
    }
    previous_ = old;
    progress_ = 0;
    fade_->start();
    Q_EMIT fadeStarted(old);
}

bool FadingLabel::isFading() const {
    return fade_->state() == QAbstractAnimation::Running;
}

void FadingLabel::paintEvent(QPaintEvent* event) {
    if (!isFading() || previous_.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // Both texts where the label sets its own, the old one going as the
    // new one comes.
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int flags = int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0);
    painter.setOpacity(1 - progress_);
    style()->drawItemText(&painter, area, flags, palette(), isEnabled(), previous_, foregroundRole());
    painter.setOpacity(progress_);
    style()->drawItemText(&painter, area, flags, palette(), isEnabled(), QLabel::text(), foregroundRole());
}

}  // namespace tolvane
