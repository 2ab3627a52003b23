#include "settings/ProductCard.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <algorithm>

#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

constexpr int inset = 14;
constexpr int iconSide = 48;
constexpr int cardMinimumHeight = 128;

QString summaryText(const VantorelProduct& product) {
    return QString::fromStdString(Localization::lookup(product.summary));
}

// The height the summary takes when it wraps within `width`.
int wrappedHeight(const QString& text, const QFont& font, int width) {
    QFontMetrics metrics(font);
    return metrics.boundingRect(QRect(0, 0, std::max(width, 1), 10000), Qt::TextWordWrap, text).height();
}

QFont nameFont() {
    return Theme::systemFont(14, QFont::DemiBold);
}
QFont summaryFont() {
    return Theme::systemFont(11);
}
QFont chipFont() {
    return Theme::systemFont(10, QFont::Medium);
}
QFont websiteFont() {
    return Theme::systemFont(12, QFont::Medium);
}

}  // namespace

ProductCard::ProductCard(VantorelProduct product, QWidget* parent)
    : QAbstractButton(parent), product_(std::move(product)) {
    OutsideText::setToolTip(this, tooltip(product_));
    setAccessibleName(QString::fromStdString(product_.name));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    openURL = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (openURL) openURL(QString::fromStdString(product_.url));
    });
}

QString ProductCard::tooltip(const VantorelProduct& product) {
    const QUrl url(QString::fromStdString(product.url));
    const QString host = url.host(QUrl::FullyEncoded);
    return host.isEmpty() ? QString::fromStdString(product.name) : host;
}

QSize ProductCard::sizeHint() const {
    return QSize(320, heightForWidth(320));
}
QSize ProductCard::minimumSizeHint() const {
    return QSize(200, cardMinimumHeight);
}

int ProductCard::heightForWidth(int width) const {
    const int textWidth = width - 2 * inset - iconSide - 12;
    int column = QFontMetrics(nameFont()).height();
    if (!product_.platforms.empty()) column += 6 + QFontMetrics(chipFont()).height() + 4;
    column += 6 + wrappedHeight(summaryText(product_), summaryFont(), textWidth);
    const int top = std::max(iconSide, column);
    const int website = QFontMetrics(websiteFont()).height() + 8;
    return std::max(cardMinimumHeight, inset + top + 10 + website + inset);
}

void ProductCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 8, 8);
    painter.fillPath(shape, palette().color(QPalette::Base));
    QColor outline = hovering_ ? Theme::color(Theme::Color::accent) : Theme::color(Theme::Color::secondary);
    outline.setAlphaF(hovering_ ? 0.45 : 0.18);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);

    // The product's picture; its initial on a tile where the picture is missing.
    const QRect icon(inset, inset, iconSide, iconSide);
    QPainterPath tile;
    tile.addRoundedRect(icon, 11, 11);
    painter.fillPath(tile, Theme::color(Theme::Color::accent));
    painter.setPen(Qt::white);
    painter.setFont(Theme::systemFont(22, QFont::Bold));
    painter.drawText(icon, Qt::AlignCenter, QString::fromStdString(product_.name).left(1));

    const int left = icon.right() + 1 + 12;
    const int textWidth = width() - left - inset;
    int y = inset;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(nameFont());
    const int nameHeight = QFontMetrics(nameFont()).height();
    painter.drawText(QRect(left, y, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(product_.name));
    y += nameHeight + 6;
    if (!product_.platforms.empty()) {
        const QFontMetrics chip(chipFont());
        int x = left;
        painter.setFont(chipFont());
        for (const auto& platform : product_.platforms) {
            const QString name = QString::fromStdString(platform);
            const QRect chipRect(x, y, chip.horizontalAdvance(name) + 12, chip.height() + 4);
            QColor fill = Theme::color(Theme::Color::secondary);
            fill.setAlphaF(0.12);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(chipRect, chipRect.height() / 2.0, chipRect.height() / 2.0);
            painter.setPen(Theme::color(Theme::Color::secondary));
            painter.drawText(chipRect, Qt::AlignCenter, name);
            x = chipRect.right() + 1 + 4;
        }
        y += chip.height() + 4 + 6;
    }
    painter.setFont(summaryFont());
    painter.setPen(Theme::color(Theme::Color::secondary));
    const QString summary = summaryText(product_);
    painter.drawText(QRect(left, y, textWidth, wrappedHeight(summary, summaryFont(), textWidth)),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, summary);

    // "Open Website" at the bottom, trailing.
    const QString website = tr("Open Website");
    const QFontMetrics metrics(websiteFont());
    const int arrow = 10;
    const QSize label(metrics.horizontalAdvance(website) + 6 + arrow + 16, metrics.height() + 8);
    const QRect pill(width() - inset - label.width(), height() - inset - label.height(), label.width(),
                     label.height());
    QColor pillFill = Theme::color(Theme::Color::accent);
    pillFill.setAlphaF(0.10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pillFill);
    painter.drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
    painter.setPen(Theme::color(Theme::Color::accent));
    painter.setFont(websiteFont());
    painter.drawText(pill.adjusted(8, 0, -(8 + arrow + 6), 0), Qt::AlignLeft | Qt::AlignVCenter, website);
    const QPointF tip(pill.right() - 8, pill.center().y() - arrow / 2.0);
    painter.setPen(QPen(Theme::color(Theme::Color::accent), 1.6));
    painter.drawLine(QPointF(tip.x() - arrow, tip.y() + arrow), tip);
    painter.drawLine(tip, QPointF(tip.x() - arrow * 0.6, tip.y()));
    painter.drawLine(tip, QPointF(tip.x(), tip.y() + arrow * 0.6));
}

void ProductCard::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void ProductCard::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

bool ProductCard::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    return shape.contains(pos);
}

}  // namespace tolvane
