#pragma once
// The small drawn picture of a simulator or emulator in its sidebar row: a
// phone, tablet, TV or headset shape, its screen lit while the device runs
// or starts, on a tile that is brighter then; a change fades in 0.3 s.
#include <QtWidgets/QWidget>
#include <optional>

#include "sidebar/SimulatorDevicePicture.h"

class QVariantAnimation;

namespace tolvane {

class SimulatorIcon : public QWidget {
    Q_OBJECT
  public:
    using Display = SimulatorDevicePicture::Display;

    SimulatorIcon(bool isIPad, bool active, bool isAndroid, std::optional<Display> display,
                  QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    SimulatorDevicePicture* picture() const { return picture_; }
    // The tile's opacity now: 0.28 when active, 0.07 when not, between them
    // while it fades.
    double tileOpacity() const;

    QSize sizeHint() const override { return {32, 32}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void place();

    bool active_;
    double shown_;  // 1 active, 0 not
    SimulatorDevicePicture* picture_;
    QVariantAnimation* motion_;
};

}  // namespace tolvane
