#pragma once
// What a view's texts look like to a person: each visible label's text fits
// the room it has, or is cut with "…" and its whole text is a hover (its
// tooltip) or a screen reader (its accessible name or description) away;
// where it is drawn, the text lies inside what the label's parents show (a
// list's row, the viewport of what doesn't scroll that way, the window);
// and nothing the view holds lies past the edge of its window.
//
//   EXPECT_EQ(labelsThatDontFit(window), std::vector<std::string>{});
#include <QtCore/QDir>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>
#include <vector>

#include "common/OutsideText.h"

namespace tolvane::testing {

inline std::string describeWidget(const QWidget* widget) {
    std::string name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) name += " '" + widget->objectName().toStdString() + "'";
    return name;
}

// Whether the widget lies inside something that scrolls (it may then run
// past the window's edge: the user scrolls to it).
inline bool scrolls(const QWidget* widget, const QWidget* root) {
    for (const QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(up->parentWidget()) &&
            up == static_cast<const QAbstractScrollArea*>(up->parentWidget())->viewport())
            return true;
    return false;
}

// The room a row laid on an item of a list has: the item less the room the
// list's own texts keep from its edges, so that no text runs into the
// selection's edge. Rows that can't be selected show no selection.
inline std::optional<QRect> itemRoom(const QWidget* row) {
    const QWidget* viewport = row->parentWidget();
    auto* view = viewport ? qobject_cast<const QAbstractItemView*>(viewport->parentWidget()) : nullptr;
    if (!view || view->viewport() != viewport) return std::nullopt;
    const QModelIndex index = view->indexAt(row->geometry().center());
    if (!index.isValid() || view->indexWidget(index) != row || !(index.flags() & Qt::ItemIsSelectable))
        return std::nullopt;
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return view->visualRect(index).adjusted(margin, 0, -margin, 0);
}

// The room the widget really has: its rectangle cut by every parent's, by
// the item of a list it lies on and by the viewport of what scrolls, in its
// own coordinates. Along an axis a scroll area scrolls, what lies past its
// edges counts whole: the user scrolls to it.
inline QRect shownRect(const QWidget* widget, const QWidget* root) {
    QRect rect = widget->rect();
    QPoint offset;
    bool scrollsAcross = false;
    bool scrollsDown = false;
    for (const QWidget* up = widget; up && up != root; up = up->parentWidget()) {
        offset += up->pos();
        const QWidget* parent = up->parentWidget();
        if (!parent) break;
        QRect room = parent->rect();
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
            area && area->viewport() == parent) {
            const auto hasRange = [](const QScrollBar* bar) { return bar && bar->maximum() > bar->minimum(); };
            scrollsAcross = scrollsAcross || hasRange(area->horizontalScrollBar());
            scrollsDown = scrollsDown || hasRange(area->verticalScrollBar());
            if (const auto item = itemRoom(up)) room &= *item;
        }
        room.translate(-offset);
        if (scrollsAcross) {
            room.setLeft(rect.left());
            room.setRight(rect.right());
        }
        if (scrollsDown) {
            room.setTop(rect.top());
            room.setBottom(rect.bottom());
        }
        rect &= room;
    }
    return rect;
}

inline bool richText(const QLabel* label) {
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Where a label draws its text, within the label's own room.
inline QRect labelTextRect(const QLabel* label, const QRect& room) {
    int flags = int(label->alignment());
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    return label->style()->itemTextRect(label->fontMetrics(), room, flags, label->isEnabled(), label->text()) & room;
}

// Whether the label's text, where it is drawn, lies inside what its
// parents show of it; a pixel of rounding is allowed on each side.
inline bool textShownWhole(const QLabel* label, const QRect& room, const QWidget* root) {
    const QRect text = labelTextRect(label, room);
    return text.isEmpty() || shownRect(label, root).adjusted(-1, -1, 1, 1).contains(text);
}

inline bool wholeTextReachable(const QWidget* widget, const QString& whole) {
    const QString plain = QTextDocument(whole).toPlainText();
    for (const QString& place : {widget->toolTip(), widget->accessibleName(), widget->accessibleDescription()}) {
        const QString heard = Qt::mightBeRichText(place) ? QTextDocument(place).toPlainText() : place;
        if (!heard.isEmpty() && (heard.contains(whole) || heard.contains(plain))) return true;
    }
    return false;
}

// The labels and check boxes under `root` that show less than their text
// without a way to the whole of it, and the widgets past the window's
// edge, each named with its text.
inline std::vector<std::string> labelsThatDontFit(const QWidget* root) {
    std::vector<std::string> faults;
    const QRect window = root->rect();
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || widget->width() <= 0) continue;
        const QRect inRoot(widget->mapTo(root, QPoint()), widget->size());
        if (!scrolls(widget, root) && !window.contains(inRoot) && inRoot.intersects(window) &&
            (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)))
            faults.push_back(describeWidget(widget) + " lies past the window's edge");

        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty() && !richText(label)) {
            const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                              -label->margin(), -label->margin());
            if (!textShownWhole(label, room, root)) {
                faults.push_back(describeWidget(widget) + " shows \"" + label->text().toStdString() +
                                 "\" past what its parents show of it");
                continue;
            }
        }
        if (auto* outside = qobject_cast<OutsideTextLabel*>(widget)) {
            if (outside->isCut() && !wholeTextReachable(outside, outside->wholeText()))
                faults.push_back(describeWidget(widget) + " cuts \"" + outside->wholeText().toStdString() +
                                 "\" with no way to the rest");
            continue;
        }
        QString text;
        QRect room;
        bool wraps = false;
        const QFontMetrics metrics = widget->fontMetrics();
        int indicator = 0;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || richText(label)) continue;
            text = label->text();
            room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                  -label->margin());
            wraps = label->wordWrap();
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            if (box->text().isEmpty()) continue;
            text = box->text();
            room = box->rect();
            indicator = box->sizeHint().width() - metrics.horizontalAdvance(text);
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // A prompt shows while the field is empty.
            if (!field->text().isEmpty() || field->placeholderText().isEmpty()) continue;
            text = field->placeholderText();
            QStyleOptionFrame option;
            option.initFrom(field);
            room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
            const QMargins margins = field->textMargins();
            room = room.marginsRemoved(margins).adjusted(2, 0, -2, 0);
        } else {
            continue;
        }
        text.remove(QLatin1Char('&'));
        const QRect shown = shownRect(widget, root) & room;
        bool fits = true;
        if (wraps) {
            // A word longer than the line runs past it.
            const QRect needed =
                metrics.boundingRect(QRect(0, 0, std::max(1, room.width()), 100000), Qt::TextWordWrap, text);
            fits = needed.height() <= shown.height() + 1 && needed.width() <= room.width() + 1 &&
                   room.width() <= shown.width() + 1;
        } else {
            int width = 0;
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (const auto& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
            fits = width + indicator <= shown.width() + 1 &&
                   metrics.height() * int(lines.size()) <= shown.height() + metrics.leading() + 2;
        }
        if (fits) continue;
        if (text.contains(QChar(0x2026)) && (!widget->toolTip().isEmpty() || !widget->accessibleDescription().isEmpty()))
            continue;
        faults.push_back(describeWidget(widget) + " clips \"" + text.toStdString() + "\"");
    }
    return faults;
}

// Keeps a picture of the window for a person to look at, when asked to
// (TOLVANE_TEST_SHOTS names a folder).
inline void keepShot(QWidget* window, const QString& name) {
    const QByteArray folder = qgetenv("TOLVANE_TEST_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace tolvane::testing
