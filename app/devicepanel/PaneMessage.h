#pragma once
// The centred message that stands in a tab's list when nothing is listed:
// a symbol, a title and an optional detail. Callers pass texts already
// localised.
//
//   auto* message = new PaneMessage(tr("No Apps"), std::nullopt, "square.grid.2x2", this);
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>

class QLabel;

namespace tolvane {

class PaneMessage : public QWidget {
    Q_OBJECT
  public:
    PaneMessage(const QString& title, const std::optional<QString>& detail, const std::string& symbol,
                QWidget* parent = nullptr);

    QString title() const;
    // None when the message was made without a detail.
    std::optional<QString> detail() const;
    const std::string& symbol() const { return symbol_; }

    QLabel* symbolLabel() const { return symbolLabel_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }

  private:
    std::string symbol_;
    QLabel* symbolLabel_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

}  // namespace tolvane
