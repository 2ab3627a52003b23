/*
 * Finds a shared on/off switch by walking up the widget tree, and puts a button that flips it in
 * the window's toolbar. setInspectorSwitch has to run on the content or a widget above it before
 * addToToolbar, which looks once and makes no button on a miss. A click goes to the switch, which
 * tells its listeners through changed.
 */
#include "common/PaneToggle.h"

#include <QtCore/QVariant>
#include <QtGui/QKeySequence>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidget>

#include "common/CommandKeys.h"
#include "common/Icons.h"

namespace tolvane {

namespace {

constexpr const char* inspectorSwitchProperty = "tolvaneInspectorSwitch";

}  // namespace

void VisibilitySwitch::set(bool value) {
    // Setting the value it already has emits nothing, so a listener that writes the value back
    // starts no loop.
    if (value == value_) return;
    value_ = value;
    Q_EMIT changed(value);
}

VisibilitySwitch* inspectorSwitch(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        const QVariant value = at->property(inspectorSwitchProperty);
        // The nearest widget with the property ends the walk, even when it holds a null switch:
        // the result is then null and no higher parent is tried.
        if (value.isValid()) return qobject_cast<VisibilitySwitch*>(value.value<QObject*>());
    }
    return nullptr;
}

void setInspectorSwitch(QWidget* column, VisibilitySwitch* shown) {
    column->setProperty(inspectorSwitchProperty, QVariant::fromValue<QObject*>(shown));
}

PaneToggle::PaneToggle(VisibilitySwitch* shown, QWidget* parent) : QToolButton(parent), shown_(shown) {
    setText(tr("Inspector"));
    setIcon(Icons::symbol("sidebar.trailing"));
    setAccessibleName(tr("Inspector"));
    setShortcut(inspectorKey());
    setToolTip(tr("Show or hide the inspector (%1)").arg(keyText(inspectorKey())));
    connect(this, &QToolButton::clicked, this, [this] {
        // A QPointer turns null when the switch is destroyed, so a later click does nothing.
        if (shown_) shown_->toggle();
    });
}

QAction* PaneToggle::addToToolbar(QWidget* content, PaneToggle** made) {
    // Only a window with the pane has the switch for it.
    VisibilitySwitch* shown = inspectorSwitch(content);
    if (!shown) return nullptr;
    auto* toolbar = content->window()->findChild<QToolBar*>(QStringLiteral("toolbar"));
    if (!toolbar) return nullptr;
    auto* toggle = new PaneToggle(shown);
    // Written only on success; on either null return above, the caller's pointer keeps what it
    // held.
    if (made) *made = toggle;
    return toolbar->addWidget(toggle);
}

}  // namespace tolvane
