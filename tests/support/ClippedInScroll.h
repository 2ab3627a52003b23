#pragma once
// What of a scrolled view a person can't see whole: a label or a button that
// lies past the edge of the scroll area's viewport, a button narrower than
// its text needs, and a value that shows less than its text without the
// whole of it in its tooltip; each named with its text. Empty: nothing is
// clipped.
//
//   EXPECT_EQ(clippedInScroll(*pane.findChild<QScrollArea*>()), std::vector<std::string>{});
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>

#include <string>
#include <vector>

#include "common/OutsideText.h"

namespace tolvane::testing {

inline std::vector<std::string> clippedInScroll(const QScrollArea& scroll) {
    std::vector<std::string> clipped;
    const QRect shown = scroll.viewport()->rect();
    for (auto* widget : scroll.widget()->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(scroll.widget())) continue;
        auto* label = qobject_cast<QLabel*>(widget);
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!label && !button) continue;
        const QString text = label ? label->text() : button->text();
        const QRect place(widget->mapTo(scroll.viewport(), QPoint()), widget->size());
        if (place.left() < shown.left() || place.right() > shown.right())
            clipped.push_back("\"" + text.toStdString() + "\" lies past the pane's edge");
        if (button && button->width() < button->sizeHint().width())
            clipped.push_back("the button \"" + text.toStdString() + "\" is narrower than its text");
        if (auto* value = qobject_cast<OutsideTextLabel*>(widget)) {
            // A value that wraps is whole unless cut; one that doesn't, whole
            // when its text fits.
            const bool fits = value->cuts() ? value->fontMetrics().horizontalAdvance(value->wholeText()) <=
                                                  value->contentsRect().width()
                                            : !value->isCut();
            if (!fits && !(value->isCut() && value->toolTip() == OutsideText::toolTip(value->outsideText())))
                clipped.push_back("\"" + value->wholeText().toStdString() + "\" is cut with no way to the rest");
        }
    }
    return clipped;
}

}  // namespace tolvane::testing
