#pragma once
// One call of the activity log with the steps of its batch folded under
// it: the call's line, a "Show 3 Steps" button and, unfolded, a line per
// step, oldest first.
//
//   auto* row = new ActivityRow(group, list);
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "mcp/MCPActivity.h"

class QToolButton;
class QVBoxLayout;

namespace tolvane {

class ActivityLine;

class ActivityRow : public QWidget {
    Q_OBJECT
  public:
    explicit ActivityRow(MCPActivityGroup group, QWidget* parent = nullptr);

    // "Show 1 Step", "Show 3 Steps", or "Hide Steps" while they show.
    static QString stepsButtonText(std::size_t steps, bool showing);

    // The same call as it is now (its steps may have grown).
    void setGroup(MCPActivityGroup group);
    const MCPActivityGroup& group() const { return group_; }

    bool showsSteps() const { return showsSteps_; }
    void setShowsSteps(bool shows);

    ActivityLine* line() const { return line_; }
    QToolButton* stepsButton() const { return stepsButton_; }
    std::vector<ActivityLine*> stepLines() const;

  private:
    void rebuildSteps();
    void refreshButton();

    MCPActivityGroup group_;
    bool showsSteps_ = false;
    ActivityLine* line_;
    QToolButton* stepsButton_;
    QWidget* steps_;
    QVBoxLayout* stepsLayout_;
};

}  // namespace tolvane
