#pragma once
// What a view's texts look like to a person: each visible label's text fits
// the room it has, or is cut with "…" and its whole text is a hover (its
// tooltip) or a screen reader (its accessible name or description) away;
// and nothing the view holds lies past the edge of its window.
//
//   EXPECT_EQ(labelsThatDontFit(window), std::vector<std::string>{});
#include <QtCore/QDir>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>
#include <QtWidgets/QWidget>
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

// The room the widget really has: its rectangle cut by every parent's,
// in its own coordinates. What scrolls counts whole: the user scrolls to it.
inline QRect shownRect(const QWidget* widget, const QWidget* root) {
    QRect rect = widget->rect();
    QPoint offset;
    for (const QWidget* up = widget; up && up != root; up = up->parentWidget()) {
        offset += up->pos();
        const QWidget* parent = up->parentWidget();
        if (!parent) break;
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
            area && area->viewport() == parent)
            break;
        rect &= parent->rect().translated(-offset);
    }
    return rect;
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
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                continue;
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
