#pragma once
// The MCP pane: the agent server's switch and status, the set-up text that
// adds it to a coding agent, approval of risky agent actions, alerts for
// devices that need a person, and a new access token.
#include <QtWidgets/QScrollArea>
#include <memory>
#include <string>

#include "agent/MCPClientSetup.h"
#include "common/MainQueueBridge.h"

class QCheckBox;
class QLabel;
class QLayout;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tolvane {

class AgentSetupPicker;
class AppModel;
class CopyButton;

class MCPSettingsView : public QScrollArea {
    Q_OBJECT
  public:
    // The agent set-ups, in the order of the tabs; the choice is the agent
    // pane's, stored under "mcpConfigTab".
    using ConfigTab = MCPClientSetupChoice;

    explicit MCPSettingsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    ConfigTab configTab() const;
    void setConfigTab(ConfigTab tab);
    // The set-up text of the tab chosen, as the block shows and Copy copies.
    std::string setupText() const;
    // The status line's text as shown.
    QString statusText() const;

    QCheckBox* enableServer() const { return enable_; }
    QCheckBox* askBeforeRisky() const { return ask_; }
    QCheckBox* alertPrompts() const { return alerts_; }
    QLabel* alwaysAllowedText() const { return alwaysText_; }
    QWidget* alwaysAllowedRow() const { return alwaysRow_; }
    QPushButton* resetAlwaysAllowed() const { return reset_; }
    QPushButton* regenerateToken() const { return regenerate_; }
    CopyButton* copyButton() const { return copy_; }
    QPlainTextEdit* setupBlock() const { return setupBlock_; }
    QLabel* instructions() const { return instructions_; }
    // What "Ask Before Risky Agent Actions" covers: every action that asks,
    // as the approval sheet names it.
    static QString askDescription();

  private:
    void addServerSection(QVBoxLayout* column, QWidget* content);
    QLayout* statusLine(QWidget* content);
    QLayout* configurationBlock(QWidget* content);
    void addSafetySection(QVBoxLayout* column, QWidget* content);
    QWidget* alwaysAllowedRow(QWidget* content);
    QLayout* tokenRow(QWidget* content);
    void addAboutSection(QVBoxLayout* column, QWidget* content);
    void openDocs();
    void connectControls();
    void watchModel();
    void refresh();

    std::shared_ptr<AppModel> model_;
    QCheckBox* enable_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* status_ = nullptr;
    AgentSetupPicker* tabs_ = nullptr;
    CopyButton* copy_ = nullptr;
    QPlainTextEdit* setupBlock_ = nullptr;
    QLabel* instructions_ = nullptr;
    QCheckBox* ask_ = nullptr;
    QWidget* alwaysRow_ = nullptr;
    QLabel* alwaysText_ = nullptr;
    QPushButton* reset_ = nullptr;
    QCheckBox* alerts_ = nullptr;
    QPushButton* regenerate_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
