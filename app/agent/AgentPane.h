#pragma once
// The inspector's Agent tab: the MCP server switch and its status, the set-up
// text that connects Claude Code, Codex or any other agent, and the log of
// the agents' tool calls with Save as Flow…, which writes the calls as a
// flow file where the user chooses.
//
//   auto* pane = new AgentPane(model, inspector);
#include <QtWidgets/QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/FlowExport.h"
#include "agent/MCPClientSetup.h"
#include "common/MainQueueBridge.h"

class QCheckBox;

namespace tolvane {

class ActivityList;
class AgentSetupPicker;
class AppModel;
class MCPServerStatus;
class MCPSetupText;

class AgentPane : public QWidget {
    Q_OBJECT
  public:
    explicit AgentPane(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The save panel: given the proposed file name, it shows and later
    // hands `chosen` the file the user chose, or none when they closed it
    // otherwise. A window-modal file dialog by default, which returns at
    // once rather than run an event loop of its own; tests replace it.
    using SaveFileChosen = std::function<void(std::optional<std::filesystem::path>)>;
    std::function<void(const QString& proposedName, SaveFileChosen chosen)> chooseSaveFile;

    // Asks for a place and writes the agent's calls there as a flow file.
    // While a panel shows, another ask is ignored.
    void saveAsFlow(const std::string& agent);
    // The flow file waiting for its place while the save panel shows.
    const std::optional<FlowFile>& flowFile() const { return flowFile_; }

    MCPClientSetupChoice setup() const { return setup_; }
    QCheckBox* serverSwitch() const { return switch_; }
    MCPServerStatus* status() const { return status_; }
    AgentSetupPicker* picker() const { return picker_; }
    MCPSetupText* setupText() const { return setupText_; }
    ActivityList* activityList() const { return activity_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void readSetup();
    void runSavePanel(const QString& proposedName, SaveFileChosen chosen);

    std::shared_ptr<AppModel> model_;
    MCPClientSetupChoice setup_ = MCPClientSetupChoice::claudeCode;
    std::optional<FlowFile> flowFile_;
    QCheckBox* switch_;
    MCPServerStatus* status_;
    AgentSetupPicker* picker_;
    MCPSetupText* setupText_;
    ActivityList* activity_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
