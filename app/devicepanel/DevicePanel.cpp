/*
 * Shows one tab at a time below a strip of tab buttons, and replaces the view there when the tab
 * or the need for an empty state changes. The choice is read from the stored setting each time: a
 * click goes through choose, which writes it, and a write from elsewhere arrives through
 * defaultChanged and a signal shared by the panels of the process. Both paths end in refresh, as
 * do changes of the selection, the sessions and the device list, so refresh must stay harmless to
 * repeat. The maker for the Settings pane has to be set before that pane is built.
 */
#include "devicepanel/DevicePanel.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "agent/AgentPane.h"
#include "appmodel/AppModel.h"
#include "buildrun/BuildPane.h"
#include "common/AccessibleRole.h"
#include "common/Icons.h"
#include "common/PaneToggle.h"
#include "devicepanel/PanelEmptyState.h"
#include "devicepanel/PanelTabs.h"
#include "foundation/Signal.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// One maker for the whole process. Until setSettingsPane fills it, it is an empty std::function,
// which makePane tests before calling.
DevicePanel::PaneMaker& inspectorSettingsMaker() {
    static DevicePanel::PaneMaker maker;
    return maker;
}

// Told of every write of the stored tab; inspectors hear it on the main thread.
Signal<>& inspectorTabWritten() {
    static Signal<> written;
    return written;
}

}  // namespace

void DevicePanel::setSettingsPane(PaneMaker maker) {
    inspectorSettingsMaker() = std::move(maker);
}

void DevicePanel::watchDefaults(UserDefaults& defaults) {
    defaults.setOnChange([](const std::string& key) { defaultChanged(key); });
}

void DevicePanel::defaultChanged(const std::string& key) {
    // Other keys are dropped here, so a write of an unrelated setting doesn't redraw the
    // inspectors.
    if (key == inspectorTabKey) inspectorTabWritten().emit();
}

std::vector<InspectorTab> DevicePanel::stripTabs() {
    std::vector<InspectorTab> tabs;
    for (const auto tab : allCases<InspectorTab>()) tabs.push_back(tab);
    return tabs;
}

DevicePanel::DevicePanel(std::shared_ptr<AppModel> model, VisibilitySwitch* isPresented,
                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)), isPresented_(isPresented) {
    setObjectName(QStringLiteral("inspector"));

    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("inspectorTabStrip"));
    // Read as the tabs they are: a page tab list of page tabs, one selected.
    AccessibleRole::set(strip_, QAccessible::PageTabList);
    strip_->setAccessibleName(tr("Inspector Pane"));
    auto* stripRow = new QHBoxLayout(strip_);
    stripRow->setContentsMargins(8, 6, 8, 6);
    stripRow->setSpacing(2);
    stripRow->addStretch(1);
    buttons_ = new QButtonGroup(this);
    buttons_->setExclusive(true);
    for (const auto tab : stripTabs()) {
        auto* button = new QToolButton(strip_);
        AccessibleRole::set(button, QAccessible::PageTab);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIcon(Icons::symbol(inspectorTabSymbol(tab)));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(inspectorTabLabel(tab));
        button->setAccessibleName(inspectorTabLabel(tab));
        // The enum value is the button's id: the click handler casts it back to a tab and
        // stripButton looks buttons up by it. Info, the second enumerator, has id 1.
        buttons_->addButton(button, static_cast<int>(tab));
        stripRow->addWidget(button);
    }
    stripRow->addStretch(1);
    connect(buttons_, &QButtonGroup::idClicked, this,
            [this](int id) { choose(static_cast<InspectorTab>(id)); });

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(strip_);

    auto again = [this] { refresh(); };
    watch_.on(inspectorTabWritten(), again);
    watch_.on(model_->selectedUDID().changed(), again);
    watch_.on(model_->sessionsChanged, again);
    watch_.on(model_->registry()->allDevicesChanged(), again);
    // Set before the first refresh, so that opening the panel on its stored tab isn't reported as
    // a change of tab.
    seenTab_ = tab();
    refresh();
}

DevicePanel::~DevicePanel() = default;

InspectorTab DevicePanel::tab() const {
    return inspectorTabFromStored(model_->defaults()->string(inspectorTabKey));
}

void DevicePanel::choose(InspectorTab tab) {
    // Stored first, because refresh reads the tab back from the store and would otherwise show the
    // old one.
    model_->defaults()->set(inspectorTabKey, std::string(rawValue(tab)));
    if (isPresented_) isPresented_->set(true);
    // Also where the store tells nobody of its writes.
    refresh();
}

QAbstractButton* DevicePanel::stripButton(InspectorTab tab) const {
    return buttons_->button(static_cast<int>(tab));
}

void DevicePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

bool DevicePanel::deviceSelected() const {
    // A selected device whose record has left the registry still counts while it has a session.
    const auto& selected = model_->selectedUDID().get();
    if (selected && model_->registry()->device(*selected)) return true;
    return model_->selectedSession() != nullptr;
}

void DevicePanel::refresh() {
    const InspectorTab shown = tab();
    if (shown != seenTab_) {
        seenTab_ = shown;
        if (model_->featureUsed) model_->featureUsed(std::string(rawValue(inspectorTabFeature(shown))));
    }
    // setChecked doesn't raise idClicked, so following the store here doesn't write to it again
    // through choose.
    if (auto* button = stripButton(shown); button && !button->isChecked()) button->setChecked(true);
    // Tab comes into the strip on the tab shown; the arrow keys go on to
    // the others.
    for (QAbstractButton* button : buttons_->buttons())
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);

    const auto emptyMessage = inspectorTabEmptyMessage(shown);
    // A tab without a message (Build & Run, Agent) needs no device, so it is not empty whatever
    // the selection, which isn't even looked up.
    const bool empty = emptyMessage && !deviceSelected();
    // Keeps the pane, with whatever state it holds, while both answers stay the same. Going from
    // one device to another on Info returns here; losing the selection turns empty to true and
    // goes on to rebuild.
    if (content_ && contentTab_ == shown && showsEmpty_ == empty) return;

    if (content_) {
        // Later, not now: this may run inside one of the old content's own handlers.
        content_->hide();
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    contentTab_ = shown;
    showsEmpty_ = empty;
    content_ = empty ? new PanelEmptyState(std::string(inspectorTabSymbol(shown)), *emptyMessage, this)
                     : makePane(shown);
    layout_->addWidget(content_, 1);
    content_->show();
}

QWidget* DevicePanel::makePane(InspectorTab tab) {
    QWidget* pane = nullptr;
    switch (tab) {
        case InspectorTab::settings:
            // With no maker set, or one that returns null, pane stays null and the blank widget at
            // the end takes its place, so refresh has a widget to add in every case.
            if (const auto& maker = inspectorSettingsMaker()) pane = maker(model_, this);
            break;
        case InspectorTab::info:
            pane = makeInfoTab(model_, this);
            break;
        case InspectorTab::apps:
            pane = makeAppsTab(model_, this);
            break;
        case InspectorTab::reports:
            pane = makeReportsTab(model_, this);
            break;
        case InspectorTab::build:
            pane = new BuildPane(model_, this);
            break;
        case InspectorTab::agent:
            pane = new AgentPane(model_, this);
            break;
    }
    return pane ? pane : new QWidget(this);
}

}  // namespace tolvane
