#pragma once
// A circular progress mark: a faint full track and, over it, an arc from
// twelve o'clock clockwise to the fraction (never shorter than 2 %, so a
// job that has just begun still shows a dot), grey while paused.
#include <QtWidgets/QWidget>

class QVariantAnimation;

namespace tolvane {

class DownloadRing : public QWidget {
    Q_OBJECT
  public:
    DownloadRing(double fraction, bool paused, double lineWidth, QWidget* parent = nullptr);

    // A new fraction slides there linearly over 0.4 s.
    void setFraction(double fraction);
    void setPaused(bool paused);
    double fraction() const { return fraction_; }
    bool paused() const { return paused_; }
    // The arc's share of the circle as drawn now.
    double shownFraction() const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    double fraction_;
    double drawn_;
    bool paused_;
    double lineWidth_;
    QVariantAnimation* motion_ = nullptr;
};

}  // namespace tolvane
