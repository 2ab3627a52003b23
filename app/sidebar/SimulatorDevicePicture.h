#pragma once
// A generic device drawn from simple shapes, for when a device's rendered
// frame can't be had: a phone, a tablet, a TV on its stand or a headset, at
// a height, with a lit screen or, while the device boots, a black screen
// with the maker's logo and a spinner. Its size follows from the height
// (DevicePictureMeasures).
#include <QtWidgets/QWidget>
#include <optional>

#include "sidebar/DevicePictureMeasures.h"

class QPainter;

namespace tolvane {

class BootMotion;

class SimulatorDevicePicture : public QWidget {
    Q_OBJECT
  public:
    enum class Screen { lit, booting };
    using Display = DevicePictureMeasures::Display;

    SimulatorDevicePicture(bool isIPad, Screen screen, double height, bool isAndroid,
                           std::optional<Display> display, QWidget* parent = nullptr);

    void setScreen(Screen screen);
    void setHeight(double height);
    // The whole picture's opacity, 0 to 1 (1 at first). Drawn by the picture
    // itself: a graphics effect on it stops drawing once the row it sits in
    // is moved by its list.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    Screen screen() const { return screen_; }
    bool isIPad() const { return isIPad_; }
    bool isAndroid() const { return isAndroid_; }
    std::optional<Display> display() const { return display_; }
    DevicePictureMeasures measures() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void resizeToMeasures();
    void updateSpinning();
    void paintPicture(QPainter& painter) const;

    bool isIPad_;
    Screen screen_;
    double height_;
    bool isAndroid_;
    std::optional<Display> display_;
    double opacity_ = 1;
    BootMotion* motion_;
};

}  // namespace tolvane
