#pragma once
// The orange notice of a device mirrored over a Wi-Fi link too slow for
// high quality: why the picture is softer, and the two ways to get high
// quality back. It has no buttons; whoever shows it gives it its padding
// and background. It reads as one element, labelled with all its texts.
//
//   column->addWidget(new SlowWiFiNotice(parent));
#include <QtWidgets/QWidget>

class QLabel;

namespace tolvane {

class SlowWiFiNotice : public QWidget {
    Q_OBJECT
  public:
    explicit SlowWiFiNotice(QWidget* parent = nullptr);

    // Its texts in reading order, as the accessibility label joins them.
    QStringList texts() const;
    QLabel* headline() const { return headline_; }

  private:
    QLabel* headline_ = nullptr;
    QList<QLabel*> lines_;
};

}  // namespace tolvane
