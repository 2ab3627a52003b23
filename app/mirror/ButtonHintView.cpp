/*
 * Displays the hint bubble and animates its opacity. A caller builds the markup with text() and
 * hands it to show(), which measures the label, asks ButtonHintLayout for the position and fades
 * in; hide() fades out. Both go through fadeTo(), which records the target in alpha_, and the end
 * of the animation reads that target to decide whether the frame is really hidden.
 */
#include "mirror/ButtonHintView.h"

#include <QtCore/QPropertyAnimation>
#include <QtGui/QTextDocument>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>

#include "common/Theme.h"
#include "mirror/ButtonHintLayout.h"

namespace tolvane {

namespace {

// Alpha is written as a percentage, so 0.5 becomes 50.0. The text is filled in last, because a
// later arg() would replace a "%1" inside it, and it is escaped so that it can't act as markup.
QString hintSpan(const std::string& text, Theme::Color color) {
    const QColor c = Theme::color(color);
    return QStringLiteral("<span style=\"color:rgba(%1,%2,%3,%4%)\">%5</span>")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF() * 100, 0, 'f', 1)
        .arg(QString::fromStdString(text).toHtmlEscaped());
}

}  // namespace

ButtonHintView::ButtonHintView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("buttonHint"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::NoFocus);
    const QColor fill = palette().color(QPalette::ToolTipBase);
    const QColor border = Theme::color(Theme::Color::separator);
    // The selector needs the object name set above, and it keeps the border and fill off the label
    // inside.
    setStyleSheet(QStringLiteral("#buttonHint { background: %1; border: 0.5px solid %2; border-radius: 7px; }")
                      .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
    label_ = new QLabel(QString(), this);
    label_->setTextFormat(Qt::RichText);
    label_->setFont(Theme::systemFont(12, QFont::Medium));
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    // Faded out, it is gone, for the pointer and for assistive tools alike:
    // an invisible bubble would still be on the accessibility bus, empty.
    QObject::connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (alpha_ <= 0) QFrame::setVisible(false);
    });
    // Called on the base class because this class's hide() returns at once while alpha_ is 0.
    QFrame::setVisible(false);
    raise();
}

QString ButtonHintView::text(DeviceModel::ButtonRole role, bool clickable, bool onWatch) {
    const auto text = ButtonHintLayout::text(role, clickable, onWatch);
    QString html = hintSpan(text.title, Theme::Color::primary);
    if (text.detail) html += QStringLiteral("  ") + hintSpan(*text.detail, Theme::Color::secondary);
    // The two blanks stay two.
    return QStringLiteral("<span style=\"white-space:pre\">%1</span>").arg(html);
}

void ButtonHintView::show(const QString& text, const Rect& control, Vector outward, const Rect& bounds) {
    label_->setText(text);
    // The bubble's size comes from the label's, so the label must fit its new text before it is
    // measured.
    label_->adjustSize();
    // Heard as it reads, without its markup.
    QTextDocument plain;
    // Parsing drops the tags, and simplified() joins the two blanks into one: "Volume Up Ctrl+Up".
    plain.setHtml(text);
    setAccessibleName(plain.toPlainText().simplified());
    const QSize labelSize = label_->size();
    const Size size{labelSize.width() + 2 * ButtonHintLayout::horizontalPadding,
                    labelSize.height() + 2 * ButtonHintLayout::verticalPadding};
    label_->move(static_cast<int>(ButtonHintLayout::horizontalPadding),
                 static_cast<int>(ButtonHintLayout::verticalPadding));
    const Point origin = ButtonHintLayout::origin(size, control, outward, bounds);
    setGeometry(qRound(origin.x), qRound(origin.y), qRound(size.width), qRound(size.height));
    QFrame::show();
    raise();
    fadeTo(1, 120);
}

// Tests the target and not the current opacity, so a second call during the fade-out doesn't
// restart it.
void ButtonHintView::hide() {
    if (alpha_ <= 0) return;
    fadeTo(0, 100);
}

bool ButtonHintView::isFading() const {
    return fade_->state() == QAbstractAnimation::Running;
}

QString ButtonHintView::shownText() const {
    return label_->text();
}

// Starts from the opacity reached so far, so a bubble shown again halfway through its fade-out
// brightens from there without a jump. The target is stored before the animation starts since the
// finished handler reads it; after such a reversal it finds 1 and leaves the frame visible.
void ButtonHintView::fadeTo(double alpha, int milliseconds) {
    alpha_ = alpha;
    fade_->stop();
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(alpha);
    fade_->setDuration(milliseconds);
    fade_->start();
}

}  // namespace tolvane
