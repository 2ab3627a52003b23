#pragma once
// A small capsule beside a settings row's title ("NEW"): white on red, or
// black on yellow when dark.
#include <QtWidgets/QLabel>

namespace tolvane {

class SettingsBadge : public QLabel {
    Q_OBJECT
  public:
    SettingsBadge(const QString& title, bool dark, QWidget* parent = nullptr);
    bool dark() const { return dark_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool dark_;
};

}  // namespace tolvane
