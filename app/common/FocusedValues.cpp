#include "common/FocusedValues.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <QtCore/QPointer>
#include <QtGui/QWindow>

namespace tolvane {

namespace {

// The app's window in front before a menu opened over it.
QPointer<QWidget>& lastFrontWindow() {
    static QPointer<QWidget> window;
    return window;
}

bool isPopup(const QWidget* widget) { return widget && (widget->windowFlags() & Qt::Popup) == Qt::Popup; }

void collect(QWidget* from, FocusedValues& values) {
    for (QWidget* widget = from; widget; widget = widget->parentWidget()) {
        publishContent(widget, values);
        if (widget->isWindow()) break;
    }
}

}  // namespace

void publishContent(const QWidget* content, FocusedValues& values) {
    auto* publisher = dynamic_cast<const FocusedValuePublisher*>(content);
    if (!publisher) return;
    FocusedValues own;
    publisher->publishFocusedValues(own);
    if (!values.deviceSession) values.deviceSession = own.deviceSession;
    if (!values.deviceCanvas) values.deviceCanvas = own.deviceCanvas;
    if (!values.mirrorZoom) values.mirrorZoom = own.mirrorZoom;
    if (!values.reportBug) values.reportBug = own.reportBug;
    if (!values.hierarchyInspector) values.hierarchyInspector = own.hierarchyInspector;
}

FocusedValues focusedValues(QWidget* window) {
    FocusedValues values;
    if (!window) return values;
    window = window->window();
    QWidget* focus = window->focusWidget();
    collect(focus ? focus : window, values);
    return values;
}

FocusedValues focusedValues() {
    // An open menu is a window of its own and takes the activation; its
    // values are those of the window it was opened from.
    QWidget* front = QApplication::activeWindow();
    while (isPopup(front) && front->parentWidget()) front = front->parentWidget()->window();
    if (isPopup(front) || !front) front = lastFrontWindow();
    return focusedValues(front);
}

FocusedValues menuValues(const QObject* owner) {
    if (owner && owner->isWidgetType()) return focusedValues(static_cast<const QWidget*>(owner)->window());
    return focusedValues();
}

Signal<>& focusedValuesChanged() {
    static Signal<> signal;
    static bool watching = [] {
        if (qApp) {
            QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
                if (now && !isPopup(now->window())) lastFrontWindow() = now->window();
                focusedValuesChanged().emit();
            });
            // A window that comes to the front with no focus widget in it (the
            // main window after a device window closed) moves no focus.
            QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow*) {
                QWidget* front = QApplication::activeWindow();
                if (front && !isPopup(front)) lastFrontWindow() = front;
                focusedValuesChanged().emit();
            });
        }
        return true;
    }();
    (void)watching;
    return signal;
}

void noteFocusedValuesChanged() { focusedValuesChanged().emit(); }

}  // namespace tolvane
