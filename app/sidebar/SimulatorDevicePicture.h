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
    // Which device is drawn: a phone or a tablet of either family, or a
    // TV or a headset.
    struct Kind {
        bool isIPad = false;
        bool isAndroid = false;
        std::optional<Display> display;
        bool operator==(const Kind&) const = default;
    };

    SimulatorDevicePicture(const Kind& kind, Screen screen, double height, QWidget* parent = nullptr);

    void setScreen(Screen screen);
    void setHeight(double height);
    // The whole picture's opacity, 0 to 1 (1 at first). Drawn by the picture
    // itself: a graphics effect on it stops drawing once the row it sits in
    // is moved by its list.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    Screen screen() const { return screen_; }
    const Kind& kind() const { return kind_; }
    bool isIPad() const { return kind_.isIPad; }
    bool isAndroid() const { return kind_.isAndroid; }
    std::optional<Display> display() const { return kind_.display; }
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

    Kind kind_;
    Screen screen_;
    double height_;
    double opacity_ = 1;
    BootMotion* motion_;
};

}  // namespace tolvane
