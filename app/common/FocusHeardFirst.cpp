#include "common/FocusHeardFirst.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QFocusEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

namespace tolvane::FocusHeardFirst {

namespace {

bool selectsAllOn(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// A field the keyboard moves to selects its text as it takes the focus,
// which Qt tells the bus of before the focus itself. The field is handed
// its focus as one that selects nothing, and selects its text once the
// focus has been told.
class Watcher : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !QAccessible::isActive() || !watched->isWidgetType()) return false;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        auto* line = qobject_cast<QLineEdit*>(watched);
        auto* spin = qobject_cast<QAbstractSpinBox*>(watched);
        if ((!line && !spin) || !selectsAllOn(reason)) return false;
        if (line && (!line->inputMask().isEmpty() || line->hasSelectedText())) return false;
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(watched, &plain);
        QTimer::singleShot(0, watched, [field = QPointer<QObject>(watched)] {
            auto* widget = qobject_cast<QWidget*>(field.data());
            if (!widget || !widget->hasFocus()) return;
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                edit->selectAll();
            else if (auto* box = qobject_cast<QAbstractSpinBox*>(widget))
                box->selectAll();
        });
        return true;
    }
};

}  // namespace

void install() {
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    qApp->installEventFilter(new Watcher(qApp));
}

}  // namespace tolvane::FocusHeardFirst
