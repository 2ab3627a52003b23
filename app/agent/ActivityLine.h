#pragma once
// One line of the activity log, for a call or for one step of a batch call:
// how it went, the tool and the agent that called it, its arguments (or the
// steps' tools), the time and duration that give way to a details button
// under the pointer, and the error. The details open in a popover; the
// context menu shows or copies them.
//
//   auto* line = new ActivityLine(call, steps, std::nullopt, row);
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "agent/ActivityDetails.h"
#include "mcp/MCPActivity.h"

class QLabel;
class QToolButton;

namespace tolvane {

class ActivityLine : public QWidget {
    Q_OBJECT
  public:
    ActivityLine(MCPActivity call, std::vector<MCPActivity> steps, std::optional<ActivityStepPlace> step,
                 QWidget* parent = nullptr);
    ~ActivityLine() override;

    // The call's arguments on one line, or the tools of its steps.
    static std::string summary(const MCPActivity& call, const std::vector<MCPActivity>& steps);
    // What the timing text offers, widest first: "<time> · <duration>" and
    // the duration alone on a call's line, the duration on a step's.
    static QStringList timingCandidates(const MCPActivity& call, bool isStep);

    // Shows the call anew (same id, newer record or steps).
    void setCall(MCPActivity call, std::vector<MCPActivity> steps);
    const MCPActivity& call() const { return call_; }

    bool hovering() const { return hovering_; }
    bool showsDetails() const { return showsDetails_; }
    void setShowsDetails(bool shows);
    void copyDetails() const;

    QLabel* toolLabel() const { return tool_; }
    // The calling agent's name; hidden on a step's line and for a call
    // whose agent gave none.
    QLabel* agentLabel() const { return agent_; }
    QLabel* summaryLabel() const { return summary_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* timingLabel() const;
    QToolButton* detailsButton() const { return details_; }
    // The details popover while it shows.
    QWidget* popover() const { return popover_; }

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void refresh();
    void setHovering(bool hovering);
    void swapTiming();

    MCPActivity call_;
    std::vector<MCPActivity> steps_;
    std::optional<ActivityStepPlace> step_;
    bool hovering_ = false;
    bool showsDetails_ = false;
    QLabel* icon_;
    QLabel* tool_;
    QLabel* agent_;
    QLabel* timing_;
    QToolButton* details_;
    QLabel* summary_;
    QLabel* error_;
    QPointer<QWidget> popover_;
};

}  // namespace tolvane
