#pragma once
// The command or configuration that connects the chosen agent, in a
// monospaced box the user can select from, with the sentence saying where
// it goes and a Copy button, whose use goes to `featureUsed`.
//
//   auto* text = new MCPSetupText(shareHook(model, &AppModel::featureUsed), MCPClientSetupChoice::codex);
//   text->setSetup(MCPClientSetupChoice::manual);
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "agent/MCPClientSetup.h"

class QLabel;

namespace tolvane {

class CopyButton;

class MCPSetupText : public QWidget {
    Q_OBJECT
  public:
    MCPSetupText(std::function<void(const std::string&)> featureUsed, MCPClientSetupChoice setup,
                 QWidget* parent = nullptr);

    void setSetup(MCPClientSetupChoice setup);
    MCPClientSetupChoice setup() const { return setup_; }

    QLabel* textBox() const { return text_; }
    QLabel* captionLabel() const { return caption_; }
    CopyButton* copyButton() const { return copy_; }

  private:
    void refresh();

    MCPClientSetupChoice setup_;
    QLabel* text_;
    QLabel* caption_;
    CopyButton* copy_;
};

}  // namespace tolvane
