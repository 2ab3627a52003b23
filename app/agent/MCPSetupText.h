#pragma once
// The command or configuration that connects the chosen agent, in a
// monospaced box the user can select from, with the sentence saying where
// it goes and a Copy button.
//
//   auto* text = new MCPSetupText(model, MCPClientSetupChoice::codex);
//   text->setSetup(MCPClientSetupChoice::manual);
#include <QtWidgets/QWidget>
#include <memory>

#include "agent/MCPClientSetup.h"

class QLabel;

namespace tolvane {

class AppModel;
class CopyButton;

class MCPSetupText : public QWidget {
    Q_OBJECT
  public:
    MCPSetupText(std::shared_ptr<AppModel> model, MCPClientSetupChoice setup, QWidget* parent = nullptr);

    void setSetup(MCPClientSetupChoice setup);
    MCPClientSetupChoice setup() const { return setup_; }

    QLabel* textBox() const { return text_; }
    QLabel* captionLabel() const { return caption_; }
    CopyButton* copyButton() const { return copy_; }

  private:
    void refresh();

    std::shared_ptr<AppModel> model_;
    MCPClientSetupChoice setup_;
    QLabel* text_;
    QLabel* caption_;
    CopyButton* copy_;
};

}  // namespace tolvane
