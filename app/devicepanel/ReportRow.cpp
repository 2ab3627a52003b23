/*
 * Draws one report as a symbol beside two lines of text, and makes those lines from a report's
 * data. The static text functions turn a time and a size into the second line, which the list
 * model hands back under a role when a row is painted. Measuring and painting work from the same
 * fonts and constants, so the height a row asks for is the height its drawing fills.
 */
#include "devicepanel/ReportRow.h"

#include <QtCore/QLocale>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "logging/LogFile.h"

namespace tolvane {

namespace {

// In pixels. sizeHint and paint both count with these, so a part added to one must be added to the
// other or the text is cut off.
constexpr int symbolColumn = 24;
constexpr int spacing = 8;
constexpr int verticalPadding = 2;
constexpr int lineGap = 1;

// The time of day in the locale's medium style: hours, minutes and seconds,
// without the zone the long style adds.
QString mediumTime(const QTime& time) {
    // The long format is the one with seconds, but it ends in the zone: "h:mm:ss AP t" becomes
    // "h:mm:ss AP". The second removal catches a zone written without a space before it.
    auto format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QStringLiteral(" t")).remove(QStringLiteral("t"));
    return QLocale().toString(time, format.trimmed());
}

}  // namespace

ReportRow::ReportRow(QObject* parent) : QStyledItemDelegate(parent) {}

QString ReportRow::dateText(std::chrono::system_clock::time_point date, const QDateTime& now) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const auto local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    // Counts calendar days, not hours: a report from 23:50 seen at 00:05 gives -1 and reads
    // "Yesterday". `now` must be in local time, since its date is compared with the report's local
    // date.
    const auto days = now.date().daysTo(local.date());
    QString day;
    if (days == 0)
        day = tr("Today");
    else if (days == -1)
        day = tr("Yesterday");
    else if (days == 1)
        day = tr("Tomorrow");
    else
        day = QLocale().toString(local.date(), QStringLiteral("MMM d, yyyy"));
    return tr("%1 at %2").arg(day, mediumTime(local.time()));
}

QString ReportRow::detailText(const DeviceReport& report) {
    return dateText(report.modified) + QStringLiteral(" • ") +
           QString::fromStdString(fileByteCountText(report.size));
}

// The taller of the two text lines and the symbol decides the height: with heights of 16, 13 and
// 20, the text takes 16 + 1 + 13 = 30 and the row 34. The index plays no part, which is what lets
// the list use uniform item sizes.
QSize ReportRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics body(option.font);
    const QFontMetrics caption(Theme::font(Theme::TextStyle::caption));
    const int symbol = QFontMetrics(Theme::font(Theme::TextStyle::title3)).height();
    const int text = body.height() + lineGap + caption.height();
    return {symbolColumn + spacing + 120, std::max(text, symbol) + 2 * verticalPadding};
}

void ReportRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // Emptied after initStyleOption, which fills them from the index; otherwise the style would
    // draw its own text under the two lines drawn below.
    base.text.clear();
    base.icon = QIcon();
    // The selection and hover background as the style draws it.
    const auto* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QRect area = option.rect.adjusted(4, verticalPadding, -4, -verticalPadding);
    const int symbolSize = QFontMetrics(Theme::font(Theme::TextStyle::title3)).height();
    const QRect symbolRect(area.left() + (symbolColumn - symbolSize) / 2, area.center().y() - symbolSize / 2,
                           symbolSize, symbolSize);
    Icons::symbol("doc.text", Theme::color(Theme::Color::secondary)).paint(painter, symbolRect);

    const QFont captionFont = Theme::font(Theme::TextStyle::caption);
    const QFontMetrics body(option.font);
    const QFontMetrics caption(captionFont);
    const int textLeft = area.left() + symbolColumn + spacing;
    // A row narrower than the symbol column would give a negative width.
    const int textWidth = std::max(0, area.right() - textLeft);
    const int top = area.center().y() - (body.height() + lineGap + caption.height()) / 2;

    // The view paints its other rows with the same painter, so the font and pen are put back at
    // the end.
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRect(textLeft, top, textWidth, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      OutsideText::isolated(
                          body.elidedText(index.data(processRole).toString(), Qt::ElideRight, textWidth)));
    painter->setFont(captionFont);
    // On the selection background both lines take the highlight's text colour, as the dimmer one
    // is chosen for an unselected row.
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                             : Theme::color(Theme::Color::secondary));
    painter->drawText(QRect(textLeft, top + body.height() + lineGap, textWidth, caption.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      caption.elidedText(index.data(detailRole).toString(), Qt::ElideRight, textWidth));
    painter->restore();
}

}  // namespace tolvane
