#pragma once
// The small "Copy" button beside a text the user may want elsewhere: it puts
// the text on the desktop's clipboard, counts the use when it has a feature
// to count, and says "Copied" for a moment and a half.
//
//   layout->addWidget(new CopyButton(shareHook(model, &AppModel::featureUsed), command,
//                                    AnalyticsFeature::copyAgentSetup));
#include <QtWidgets/QToolButton>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/AnalyticsEvent.h"

namespace tolvane {

class CopyButton : public QToolButton {
    Q_OBJECT
  public:
    // `featureUsed` is told the feature's name at each copy; none: nobody is.
    CopyButton(std::function<void(const std::string&)> featureUsed, std::string text,
               std::optional<AnalyticsFeature> feature, QWidget* parent = nullptr);

    static constexpr std::chrono::milliseconds copiedDuration{1500};

    // What a click copies (the button's own label says "Copy" or "Copied").
    const std::string& textToCopy() const { return text_; }
    void setTextToCopy(std::string text) { text_ = std::move(text); }
    bool copied() const { return copied_; }
    // What a click does.
    void copy();

  private:
    void setCopied(bool copied);

    std::function<void(const std::string&)> featureUsed_;
    std::string text_;
    std::optional<AnalyticsFeature> feature_;
    bool copied_ = false;
    int generation_ = 0;  // which click the pending reset belongs to
};

}  // namespace tolvane
