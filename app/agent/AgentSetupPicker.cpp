#include "agent/AgentSetupPicker.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "agent/GivingWayButton.h"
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
        button->setCheckable(true);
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
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) { choose(index); });
}

void AgentSetupPicker::setSelection(MCPClientSetupChoice choice) {
    const int index = MCPClientSetup::index(choice);
    if (auto* button = group_->button(index)) {
        button->setChecked(true);
        return;
    }
    // No segment for the value: none is shown as chosen.
    group_->setExclusive(false);
    for (auto* button : group_->buttons()) button->setChecked(false);
    group_->setExclusive(true);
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
