#pragma once
// The command or configuration that connects the chosen agent, in a
// monospaced box the user can select from, with the sentence saying where
// it goes and a Copy button, whose use goes to `featureUsed`.
//
//   auto* text = new MCPSetupText(shareHook(model, &AppModel::featureUsed), MCPClientSetupChoice::codex);
//   text->setSetup(MCPClientSetupChoice::manual);
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "agent/MCPClientSetup.h"

class QLabel;

namespace tolvane {

class CopyButton;

// A set-up text as wide as the room it is given and as tall as its lines
// wrapped there: a long path breaks where the room ends instead of widening
// its pane, and what is selected and copied is the text itself, with no
// break put in it.
class SetupTextBox : public QPlainTextEdit {
  public:
    explicit SetupTextBox(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  private:
    void fitHeight();
};

class MCPSetupText : public QWidget {
    Q_OBJECT
  public:
    MCPSetupText(std::function<void(const std::string&)> featureUsed, MCPClientSetupChoice setup,
                 QWidget* parent = nullptr);

    void setSetup(MCPClientSetupChoice setup);
    MCPClientSetupChoice setup() const { return setup_; }

    // The text, wrapped wherever the room ends, selectable.
    QPlainTextEdit* textBox() const { return text_; }
    QLabel* captionLabel() const { return caption_; }
    CopyButton* copyButton() const { return copy_; }

  private:
    void refresh();

    MCPClientSetupChoice setup_;
    QPlainTextEdit* text_;
    QLabel* caption_;
    CopyButton* copy_;
};

}  // namespace tolvane
