/*
 * Lays out and paints a status tile: title, value line and replaceable detail over a faint rounded
 * fill. Setting a text or symbol stores it and asks for layout and repaint; font size and cut are
 * worked out anew from the present width at each paint. textRoom() gives the width left for the
 * text, shownFont() picks a size for it, shownText() cuts what still doesn't fit, and paintEvent()
 * draws the result.
 */
#include "devicepanel/LiveCard.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <algorithm>

#include "common/Theme.h"

namespace tolvane {

namespace {

constexpr int cardSymbolGap = 4;

QFont cardValueFont() {
    return Theme::font(Theme::TextStyle::title3, QFont::DemiBold);
}

// The quaternary fill: the text colour, barely there over the background.
QColor cardFill() {
    QColor fill = Theme::color(Theme::Color::primary);
    fill.setAlphaF(Theme::isDark() ? 0.10 : 0.05);
    return fill;
}

}  // namespace

// Ignored across, so a long value doesn't widen the card. The height comes from the full-size
// font, so a shrunk text leaves the line as high as before.
LiveCardValue::LiveCardValue(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(cardValueFont()).height());
}

void LiveCardValue::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void LiveCardValue::setSymbol(const QIcon& icon) {
    icon_ = icon;
    updateGeometry();
    update();
}

// The symbol's slot is a square of the line's height plus the gap: at height 24 and width 100, the
// text gets 100 - 28 = 72. Zero when the slot takes it all.
int LiveCardValue::textRoom() const {
    const int symbol = hasSymbol() ? height() + cardSymbolGap : 0;
    return std::max(0, width() - symbol);
}

// Starts at the ratio of room to natural width and goes down by 0.01. With 110 of 125 pixels it
// tries 0.88, then 0.87 and so on; with 50 of 125 the ratio 0.4 is raised to 0.8 and returned at
// once, leaving the cut to shownText(). Reaching minimumScale is what ends the loop when nothing
// fits.
QFont LiveCardValue::shownFont() const {
    QFont font = cardValueFont();
    const int natural = QFontMetrics(font).horizontalAdvance(text_);
    const int room = textRoom();
    if (natural <= room || natural == 0) return font;
    // Font sizes don't scale widths exactly: step down until it fits.
    const double full = font.pointSizeF();
    for (double scale = std::max(minimumScale, double(room) / double(natural));; scale -= 0.01) {
        scale = std::max(minimumScale, scale);
        font.setPointSizeF(full * scale);
        if (scale <= minimumScale || QFontMetrics(font).horizontalAdvance(text_) <= room) return font;
    }
}

QString LiveCardValue::shownText() const {
    return QFontMetrics(shownFont()).elidedText(text_, Qt::ElideRight, textRoom());
}

QSize LiveCardValue::sizeHint() const {
    const int symbol = hasSymbol() ? height() + cardSymbolGap : 0;
    return {symbol + QFontMetrics(cardValueFont()).horizontalAdvance(text_), height()};
}

QSize LiveCardValue::minimumSizeHint() const {
    return {0, height()};
}

void LiveCardValue::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    int x = 0;
    if (hasSymbol()) {
        // Sized by the full-size font, so the symbol keeps its size while the text beside it
        // shrinks.
        const int side = std::min(height(), QFontMetrics(cardValueFont()).ascent());
        icon_.paint(&painter, QRect(0, (height() - side) / 2, side, side));
        x = height() + cardSymbolGap;
    }
    painter.setFont(shownFont());
    painter.setPen(Theme::color(Theme::Color::primary));
    painter.drawText(QRect(x, 0, textRoom(), height()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

LiveCard::LiveCard(const QString& title, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);
    title_ = new QLabel(title, this);
    title_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(title_, Theme::Color::secondary);
    column_->addWidget(title_);
    value_ = new LiveCardValue(this);
    column_->addWidget(value_);
    setDetailText({});
    // Content at the top leading corner; the card fills the rest.
    column_->addStretch(1);
    setAccessibleName(title);
}

// The card takes ownership. Passing the present detail again must do nothing, or the widget just
// handed in would be deleted. Index 2 is the place after title and value, ahead of the stretch.
void LiveCard::setDetail(QWidget* detail) {
    if (detail == detail_) return;
    if (detail_) {
        // The old detail's place in the column is handed back, ours to free.
        delete column_->replaceWidget(detail_, detail);
        delete detail_;
    } else {
        column_->insertWidget(2, detail);
    }
    detail->setParent(this);
    detail->show();
    detail_ = detail;
}

QLabel* LiveCard::setDetailText(const QString& text) {
    // The property marks labels made here. A QLabel given through setDetail() lacks it and is
    // replaced, not written into; a marked one is reused, so frequent updates don't rebuild the
    // line.
    if (auto* label = qobject_cast<QLabel*>(detail_); label && label->property("cardDetailText").toBool()) {
        label->setText(text);
        return label;
    }
    auto* label = new QLabel(text);
    label->setProperty("cardDetailText", true);
    label->setFont(Theme::font(Theme::TextStyle::caption));
    label->setTextFormat(Qt::PlainText);
    // The card's width, not the text's, sets the column; a line too long
    // for it goes on below rather than losing its end.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setWordWrap(true);
    Theme::setForeground(label, Theme::Color::secondary);
    setDetail(label);
    return label;
}

void LiveCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardFill());
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

}  // namespace tolvane
