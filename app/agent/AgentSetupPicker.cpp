#include "agent/AgentSetupPicker.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "agent/GivingWayButton.h"
#include "common/AccessibleRole.h"
#include "common/StackingRow.h"

namespace tolvane {


AgentSetupPicker::AgentSetupPicker(QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("agentSetupPicker"));
    setAccessibleName(tr("Agent"));
    group_->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < MCPClientSetup::allCases.size(); ++i) {
        const auto choice = MCPClientSetup::allCases[i];
        auto* button = new GivingWayButton(MCPClientSetup::segmentLabel(choice), this);
        // One choice of three, as radio buttons are: read as such, one stop
        // on Tab's way (the choice), the arrow keys moving the choice.
        AccessibleRole::set(button, QAccessible::RadioButton);
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setAccessibleName(button->text());
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Proportional: each segment as wide as its label asks, the rest
        // shared out, so the control fills the width it is offered; in a
        // narrower column each gives way, its label cut.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group_->addButton(button, static_cast<int>(i));
        layout->addWidget(button, static_cast<int>(button->sizeHint().width()));
    }
    // Where the three labels don't fit whole side by side, the segments go
    // one under the other, each label whole.
    StackingRow::follow(this, layout);
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        keepOneStop();
        choose(index);
    });
    keepOneStop();
}

void AgentSetupPicker::keepOneStop() {
    // Tab stops on the choice, or on the first segment while there is none;
    // the arrow keys reach the others (Qt's, for buttons that exclude each
    // other). Qt keeps it so once a segment has had the focus; this keeps it
    // so from the start.
    QAbstractButton* stop = group_->checkedButton() ? group_->checkedButton() : group_->button(0);
    for (auto* button : group_->buttons())
        button->setFocusPolicy(button == stop ? Qt::TabFocus : Qt::NoFocus);
}

void AgentSetupPicker::setSelection(MCPClientSetupChoice choice) {
    const int index = MCPClientSetup::index(choice);
    if (auto* button = group_->button(index)) {
        button->setChecked(true);
        keepOneStop();
        return;
    }
    // No segment for the value: none is shown as chosen.
    group_->setExclusive(false);
    for (auto* button : group_->buttons()) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
    group_->setExclusive(true);
    keepOneStop();
}

int AgentSetupPicker::selectedSegment() const {
    return group_->checkedId();
}

QAbstractButton* AgentSetupPicker::segment(int index) const {
    return group_->button(index);
}

void AgentSetupPicker::choose(int index) {
    if (index < 0 || index >= static_cast<int>(MCPClientSetup::allCases.size())) return;
    Q_EMIT chosen(MCPClientSetup::allCases[static_cast<std::size_t>(index)]);
}

}  // namespace tolvane
