#pragma once
// What the MCP button of a device's control bar opens: that agents can use
// the device, the server switch and its status, the agent to connect with
// its set-up text, and the ways on to the agent activity in the main
// window's inspector and to the MCP settings.
//
//   auto* popover = new MCPPopover({model, openWindow}, session, inspectorSwitch(button), [=] { close(); });
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "agent/MCPClientSetup.h"
#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace tolvane {

class AgentSetupPicker;
class AppModel;
class DeviceSession;
class MCPServerStatus;
class MCPSetupText;
class VisibilitySwitch;

class MCPPopover : public QWidget {
    Q_OBJECT
  public:
    // What the popover reaches of the app besides the session.
    struct Needs {
        std::shared_ptr<AppModel> model;
        // Opens the Settings window on its MCP pane.
        OpenWindowAction openWindow;
    };

    // `inspectorPresented` is the main window's inspector switch, null
    // outside the main window; `dismiss` closes the popover.
    MCPPopover(Needs needs, std::shared_ptr<DeviceSession> session, VisibilitySwitch* inspectorPresented,
               std::function<void()> dismiss, QWidget* parent = nullptr);

    // The inspector's setting for its selected tab, and the agent tab's name.
    static constexpr const char* inspectorTabKey = "inspectorTab";
    static constexpr const char* agentTab = "Agent";
    static constexpr int popoverWidth = 400;

    // "Agent Activity": the inspector on its agent tab, shown; then closes.
    void showAgentActivity();
    // "MCP Settings…": closes, then opens the Settings window on its MCP pane.
    void openMCPSettings();

    QLabel* titleLabel() const { return title_; }
    QCheckBox* serverSwitch() const { return switch_; }
    MCPServerStatus* status() const { return status_; }
    AgentSetupPicker* picker() const { return picker_; }
    MCPSetupText* setupText() const { return setupText_; }
    // Null outside the main window.
    QAbstractButton* agentActivityButton() const { return activity_; }
    QAbstractButton* settingsButton() const { return settings_; }

  private:
    void refreshTitle();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    OpenWindowAction openWindow_;
    QPointer<VisibilitySwitch> inspectorPresented_;
    std::function<void()> dismiss_;
    QLabel* title_;
    QCheckBox* switch_;
    MCPServerStatus* status_;
    AgentSetupPicker* picker_;
    MCPSetupText* setupText_;
    QAbstractButton* activity_ = nullptr;
    QAbstractButton* settings_;
    ModelWatch watch_{this};
};

// What a button makes its popover with, as the view that holds the button
// gives it: the inspector switch around the button, what closes the
// popover, and its parent.
using MCPPopoverMaker = std::function<MCPPopover*(VisibilitySwitch* inspectorPresented,
                                                  std::function<void()> dismiss, QWidget* parent)>;
// The maker of popovers of `model` for `session`.
MCPPopoverMaker mcpPopoverMaker(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                OpenWindowAction openWindow);

}  // namespace tolvane
