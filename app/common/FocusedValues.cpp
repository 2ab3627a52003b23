#include "common/FocusedValues.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace tolvane {

namespace {

void collect(QWidget* from, FocusedValues& values) {
    for (QWidget* widget = from; widget; widget = widget->parentWidget()) {
        if (auto* publisher = dynamic_cast<const FocusedValuePublisher*>(widget)) {
            FocusedValues own;
            publisher->publishFocusedValues(own);
            if (!values.deviceSession) values.deviceSession = own.deviceSession;
            if (!values.deviceCanvas) values.deviceCanvas = own.deviceCanvas;
            if (!values.mirrorZoom) values.mirrorZoom = own.mirrorZoom;
            if (!values.reportBug) values.reportBug = own.reportBug;
            if (!values.hierarchyInspector) values.hierarchyInspector = own.hierarchyInspector;
        }
        if (widget->isWindow()) break;
    }
}

}  // namespace

FocusedValues focusedValues(QWidget* window) {
    FocusedValues values;
    if (!window) return values;
    window = window->window();
    QWidget* focus = window->focusWidget();
    collect(focus ? focus : window, values);
    return values;
}

FocusedValues focusedValues() { return focusedValues(QApplication::activeWindow()); }

Signal<>& focusedValuesChanged() {
    static Signal<> signal;
    static bool watching = [] {
        if (qApp)
            QObject::connect(qApp, &QApplication::focusChanged, qApp, [] { focusedValuesChanged().emit(); });
        return true;
    }();
    (void)watching;
    return signal;
}

void noteFocusedValuesChanged() { focusedValuesChanged().emit(); }

}  // namespace tolvane
