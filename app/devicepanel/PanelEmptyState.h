#pragma once
// What an inspector tab that needs a device shows while none is selected:
// the tab's symbol, large and light, over a line on what connecting a
// device brings. Read as one element, both parts in its label.
//
//   auto* empty = new PanelEmptyState("info.circle", tr("Connect an iPhone or iPad to see its
//   details."));
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <string>

class QLabel;

namespace tolvane {

class PanelEmptyState : public QWidget {
    Q_OBJECT
  public:
    PanelEmptyState(const std::string& symbol, const QString& message, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    QString message() const;
    QLabel* symbolLabel() const { return symbolLabel_; }

  private:
    std::string symbol_;
    QLabel* symbolLabel_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace tolvane
