#pragma once
// The agent pane's Activity section: the header with Save as Flow… and
// Clear, and the agents' tool calls newest first, a batch call's steps
// folded under it, or the empty state. It follows the tool-call log;
// rows keep their identity (and whether their steps show) by the call's id.
//
//   auto* list = new ActivityList(shareService(model, &AppModel::toolCalls), pane);
//   list->saveAsFlow = [this](const std::string& agent) { save(agent); };
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "foundation/Uuid.h"

class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tolvane {

class ActivityRow;
class ToolCallService;

class ActivityList : public QWidget {
    Q_OBJECT
  public:
    explicit ActivityList(std::shared_ptr<ToolCallService> toolCalls, QWidget* parent = nullptr);

    // However long the log, no more grouped calls than this show.
    static constexpr std::size_t shownLimit = 100;

    // Saves the calls of the named agent; set by the pane.
    std::function<void(const std::string& agent)> saveAsFlow;

    // The rows in their order.
    std::vector<ActivityRow*> rows() const;
    QWidget* emptyState() const { return empty_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* saveAsFlowButton() const { return save_; }
    // The agents' items while two or more agents have calls to save; the
    // button opens it.
    QMenu* saveAsFlowMenu() const { return agents_.size() > 1 ? menu_ : nullptr; }
    // The agents the Save as Flow control offers now, in its order.
    const std::vector<std::string>& agents() const { return agents_; }

  private:
    void refresh();
    void refreshSaveControl();

    std::shared_ptr<ToolCallService> toolCalls_;
    QToolButton* save_;
    QMenu* menu_;
    QToolButton* clear_;
    QWidget* empty_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    std::map<Uuid, ActivityRow*> byID_;
    std::vector<std::string> agents_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
