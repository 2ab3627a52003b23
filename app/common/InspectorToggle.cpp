#include "common/InspectorToggle.h"

#include <QtCore/QVariant>
#include <QtGui/QKeySequence>
#include <QtWidgets/QWidget>

#include "common/Icons.h"

namespace tolvane {

namespace {

constexpr const char* inspectorPresentedProperty = "tolvaneInspectorPresented";

}  // namespace

void PresentedBinding::set(bool value) {
    if (value == value_) return;
    value_ = value;
    Q_EMIT changed(value);
}

PresentedBinding* inspectorPresented(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        const QVariant value = at->property(inspectorPresentedProperty);
        if (value.isValid()) return qobject_cast<PresentedBinding*>(value.value<QObject*>());
    }
    return nullptr;
}

void setInspectorPresented(QWidget* column, PresentedBinding* binding) {
    column->setProperty(inspectorPresentedProperty, QVariant::fromValue<QObject*>(binding));
}

InspectorToggle::InspectorToggle(PresentedBinding* isPresented, QWidget* parent)
    : QToolButton(parent), isPresented_(isPresented) {
    setText(tr("Inspector"));
    setIcon(Icons::symbol("sidebar.trailing"));
    setAccessibleName(tr("Inspector"));
    const QKeySequence shortcut(Qt::CTRL | Qt::ALT | Qt::Key_0);
    setShortcut(shortcut);
    setToolTip(tr("Show or hide the inspector (%1)").arg(shortcut.toString(QKeySequence::NativeText)));
    connect(this, &QToolButton::clicked, this, [this] {
        if (isPresented_) isPresented_->toggle();
    });
}

}  // namespace tolvane
