#include "common/FocusRing.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFocusRect>
#include <QtWidgets/QToolButton>

namespace tolvane {

namespace {

// A style sheet that draws the button's box itself (a capsule, a fill),
// in place of the style's panel and with it the style's focus frame.
bool boxedBySheet(const QWidget* widget) {
    const QString sheet = widget->styleSheet();
    if (sheet.isEmpty()) return false;
    // A sheet that only hides the menu arrow leaves the style's drawing.
    QString box = sheet;
    for (const char* part : {"::menu-indicator", "::menu-button", "::menu-arrow"}) {
        const int at = box.indexOf(QLatin1String(part));
        if (at < 0) continue;
        const int end = box.indexOf(QLatin1Char('}'), at);
        box.remove(at, end < 0 ? box.size() - at : end + 1 - at);
    }
    return box.contains(QLatin1String("border")) || box.contains(QLatin1String("background"));
}

}  // namespace

void FocusRing::install() {
    static FocusRing* ring = nullptr;
    if (ring || !qApp) return;
    ring = new FocusRing(qApp);
    qApp->installEventFilter(ring);
}

bool FocusRing::marks(const QWidget* widget) {
    if (!widget || widget->focusPolicy() == Qt::NoFocus) return false;
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) return false;
    // The style frames a push button's panel, also under a style sheet; a
    // flat one has no panel, and a default one (a pane's Build & Run, a
    // dialog's answer) wears that frame whether it has the focus or not.
    if (const auto* push = qobject_cast<const QPushButton*>(widget)) return push->isFlat() || push->isDefault();
    if (const auto* tool = qobject_cast<const QToolButton*>(widget)) return boxedBySheet(tool);
    // Every other button paints itself.
    return qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

void FocusRing::paint(QPainter& painter, const QWidget* widget, const QRect& rect) {
    if (!widget->hasFocus()) return;
    QStyleOptionFocusRect option;
    option.initFrom(widget);
    option.rect = rect;
    option.backgroundColor = widget->palette().color(widget->backgroundRole());
    painter.save();
    widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, widget);
    painter.restore();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->hasFocus() || !marks(widget)) return false;
    // The button paints itself first; the ring goes over what it drew.
    const bool handled = static_cast<QObject*>(widget)->event(event);
    QPainter painter(widget);
    // A default push button's frame already wears the highlight: a ring on
    // it would only darken it, so the ring goes inside that frame, where it
    // reads as the ring every other button shows.
    const auto* push = qobject_cast<const QPushButton*>(widget);
    const int inset = push && push->isDefault() && !push->isFlat() ? defaultFrameInset : 1;
    paint(painter, widget, widget->rect().adjusted(inset, inset, -inset, -inset));
    return handled;
}

}  // namespace tolvane
