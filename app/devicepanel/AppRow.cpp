/*
 * Measures and paints a list row straight from the model's roles, with no state of its own. The
 * style draws the background first, then the icon, then the version, whose width decides how much
 * room the name and identifier get before they are cut. The height worked out for the row uses the
 * same fonts, gap and padding as the painting, so a change to one must be made in the other.
 */
#include "devicepanel/AppRow.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <algorithm>

#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devicepanel/AppIconView.h"

namespace tolvane {

namespace {

constexpr int rowSpacing = 8;
constexpr int rowPadding = 2;
constexpr int minimumGap = 4;

}  // namespace

// The taller of icon and text sets the height, and the index plays no part. Fonts 14 and 12 high
// give 14 + 1 + 12 = 27, so the icon's 28 wins and the row is 32.
QSize AppRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Q_UNUSED(index);
    const QFontMetrics name(option.font);
    const QFontMetrics caption(Theme::font(Theme::TextStyle::caption));
    const int text = name.height() + 1 + caption.height();
    return {200, std::max(AppIconView::side, text) + 2 * rowPadding};
}

void AppRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    // This fills in the text and icon from the model, so both are cleared after it; otherwise the
    // style would draw them under the row's own.
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QRect area = option.rect.adjusted(rowSpacing, rowPadding, -rowSpacing, -rowPadding);
    const QString iconPath = index.data(iconRole).toString();
    const AppIconView icon(iconPath.isEmpty() ? std::nullopt
                                              : std::optional<std::filesystem::path>(iconPath.toStdString()));
    // QRect's centre rounds down, hence the + 1: a row from 0 to 31 has its area from 2 to 29 and
    // centre 15, so the icon starts at 15 - 14 + 1 = 2.
    icon.paint(*painter, QPoint(area.left(), area.center().y() - AppIconView::side / 2 + 1), option.palette);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = selected ? primary : Theme::color(Theme::Color::secondary);

    const QFont captionFont = Theme::font(Theme::TextStyle::caption);
    const QFontMetrics captionMetrics(captionFont);
    int right = area.right();
    // The app names itself and its version: shown as text, held in place
    // after each cut, and a version never wider than a few characters.
    const QString version = OutsideText::quoted(index.data(versionRole).toString(), 16);
    painter->save();
    if (!version.isEmpty()) {
        const int width = captionMetrics.horizontalAdvance(version);
        painter->setFont(captionFont);
        painter->setPen(secondary);
        painter->drawText(QRect(right - width, area.top(), width, area.height()),
                          Qt::AlignVCenter | Qt::AlignRight, version);
        right -= width + minimumGap;
    }
    const int left = area.left() + AppIconView::side + rowSpacing;
    // In a row 200 wide, right is 191 and left is 44, giving 147; a version 30 wide takes 34 more
    // off. A very narrow row stops at zero.
    const int width = std::max(0, right - left);
    const QFontMetrics nameMetrics(option.font);
    const int textHeight = nameMetrics.height() + 1 + captionMetrics.height();
    const int top = area.center().y() - textHeight / 2 + 1;
    painter->setFont(option.font);
    painter->setPen(primary);
    painter->drawText(QRect(left, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      OutsideText::isolated(nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                                   Qt::ElideRight, width)));
    painter->setFont(captionFont);
    painter->setPen(secondary);
    // Cut at the start: the end of an identifier tells apps apart.
    painter->drawText(QRect(left, top + nameMetrics.height() + 1, width, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      OutsideText::isolated(captionMetrics.elidedText(index.data(bundleIDRole).toString(),
                                                                      Qt::ElideLeft, width)));
    painter->restore();
}

}  // namespace tolvane
