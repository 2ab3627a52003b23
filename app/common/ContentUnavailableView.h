#pragma once
// A placeholder that fills an area with why there is nothing to show: a
// large symbol, a label, an optional description and action buttons, all
// centred.
//
//   auto* view = new ContentUnavailableView(tr("Removed from List"), "eye.slash",
//                                           tr("Tolvane doesn’t mirror it, and agents can’t use it."));
//   view->addAction(tr("Add Back"), [model, udid] { model->removal().addRemovedDevice(udid); });
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

class QLabel;
class QHBoxLayout;
class QPushButton;

namespace tolvane {

class ContentUnavailableView : public QWidget {
    Q_OBJECT
  public:
    ContentUnavailableView(const QString& label, const std::string& symbol, const QString& description = {},
                           QWidget* parent = nullptr);

    // A button under the texts; buttons line up in the order added.
    QPushButton* addAction(const QString& title, std::function<void()> action);

    QString label() const;
    QString description() const;
    const std::string& symbol() const { return symbol_; }

  private:
    std::string symbol_;
    QLabel* label_ = nullptr;
    QLabel* description_ = nullptr;
    QHBoxLayout* actions_ = nullptr;
};

}  // namespace tolvane
