#pragma once
// The small "Copy" button beside a text the user may want elsewhere: it puts
// the text on the desktop's clipboard, counts the use when it has a feature
// to count, and says "Copied" for a moment and a half.
//
//   layout->addWidget(new CopyButton(model, command, AnalyticsFeature::copyAgentSetup));
#include <QtWidgets/QToolButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "analytics/AnalyticsEvent.h"

namespace tolvane {

class AppModel;

class CopyButton : public QToolButton {
    Q_OBJECT
  public:
    CopyButton(std::shared_ptr<AppModel> model, std::string text, std::optional<AnalyticsFeature> feature,
               QWidget* parent = nullptr);

    static constexpr std::chrono::milliseconds copiedDuration{1500};

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    bool copied() const { return copied_; }
    // What a click does.
    void copy();

  private:
    void setCopied(bool copied);

    std::shared_ptr<AppModel> model_;
    std::string text_;
    std::optional<AnalyticsFeature> feature_;
    bool copied_ = false;
    int generation_ = 0;  // which click the pending reset belongs to
};

}  // namespace tolvane
