#pragma once
// A spinner and a one-line message in a capsule over the mirror, while
// something is under way (the mirror connecting). It takes no mouse input:
// clicks go through to the mirror under it.
//
//   auto* banner = new ProgressBanner(this);
//   banner->setMessage(QString::fromStdString(status.message));
#include <QtWidgets/QWidget>

class QLabel;

namespace tolvane {

class ProgressBanner : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressBanner(QWidget* parent = nullptr);
    // Shown as it is, not looked up for translation.
    void setMessage(const QString& message);
    QString message() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* message_;
};

}  // namespace tolvane
