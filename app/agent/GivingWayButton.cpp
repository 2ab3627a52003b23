/*
 * Shortens a button's text to the width its layout gives it and restores it when there is room.
 * Resizes, font or style changes and a new tooltip all lead to fit, which picks text and tooltip
 * from label_. Neither size hint is measured from text(), so cutting the text doesn't shrink the
 * hint and the button can grow back.
 */
#include "agent/GivingWayButton.h"

#include <QtCore/QEvent>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionToolButton>
#include <algorithm>

namespace tolvane {

GivingWayButton::GivingWayButton(const QString& label, QWidget* parent) : QToolButton(parent), label_(label) {
    setText(label);
    // A tool button keeps the width of its whole title: this one may be
    // narrower, down to its minimumSizeHint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GivingWayButton::setWholeToolTip(const QString& tip) {
    wholeTip_ = tip;
    fit();
}

QSize GivingWayButton::sizeFor(const QString& text) const {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text = text;
    const QSize content(fontMetrics().horizontalAdvance(text), fontMetrics().height());
    return style()->sizeFromContents(QStyle::CT_ToolButton, &option, content, this);
}

QSize GivingWayButton::sizeHint() const { return sizeFor(label_); }

QSize GivingWayButton::minimumSizeHint() const { return sizeFor(QStringLiteral("Wi\u2026")); }

void GivingWayButton::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    fit();
}

void GivingWayButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // A new font or style can change the text's width or the frame without a resize.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void GivingWayButton::fit() {
    // The room the style leaves for the text inside the button's frame.
    const int frame = sizeFor(label_).width() - fontMetrics().horizontalAdvance(label_);
    // With a frame of 16 and a label 100 wide, a width of 80 leaves room for 64, so the label is
    // cut.
    const int room = std::max(width() - frame, 0);
    const bool whole = fontMetrics().horizontalAdvance(label_) <= room;
    const QString shown = whole ? label_ : fontMetrics().elidedText(label_, Qt::ElideRight, room);
    if (shown != text()) setText(shown);
    setToolTip(whole ? wholeTip_ : wholeTip_.isEmpty() ? label_ : label_ + QLatin1Char('\n') + wholeTip_);
}

}  // namespace tolvane
