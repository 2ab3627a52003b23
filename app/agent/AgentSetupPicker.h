#pragma once
// The segmented control that picks the agent to connect: "Claude Code",
// "Codex", "Manual". Its owner keeps the choice; the picker shows it and
// tells of the user's pick.
//
//   auto* picker = new AgentSetupPicker(this);
//   picker->setSelection(choice);
//   connect(picker, &AgentSetupPicker::chosen, this, [this](auto c) { store(c); });
#include <QtWidgets/QWidget>

#include "agent/MCPClientSetup.h"

class QButtonGroup;
class QAbstractButton;

namespace tolvane {

class AgentSetupPicker : public QWidget {
    Q_OBJECT
  public:
    explicit AgentSetupPicker(QWidget* parent = nullptr);

    // Shows the choice without telling of it.
    void setSelection(MCPClientSetupChoice choice);
    // The segment shown as chosen, -1 for none.
    int selectedSegment() const;
    QAbstractButton* segment(int index) const;
    // What a click on a segment does: any index outside the three changes nothing.
    void choose(int index);

  Q_SIGNALS:
    void chosen(tolvane::MCPClientSetupChoice choice);

  private:
    // The choice is the one segment Tab stops on.
    void keepOneStop();

    QButtonGroup* group_;
};

}  // namespace tolvane
