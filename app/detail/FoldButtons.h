#pragma once
// A foldable's posture buttons in the control bar: open flat, half open like
// a book, closed. The one the device is in (or was just asked for) is
// highlighted, and the icons turn as the device is drawn turned. Over a
// foldable simulator, pointing at the buttons raises the hinge slider above
// them a moment later; it leaves a little after the pointer has gone from
// both, never during a drag.
//
//   row->addWidget(new FoldButtons(session));
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <array>
#include <memory>
#include <optional>

#include "common/MainQueueBridge.h"
#include "devices/FoldPosture.h"

class QAbstractButton;
class QVariantAnimation;

namespace tolvane {

class DeviceSession;
class HingeSlider;

class FoldButtons : public QWidget {
    Q_OBJECT
  public:
    static constexpr int showDelayMs = 120;
    static constexpr int hideDelayMs = 350;

    explicit FoldButtons(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);
    ~FoldButtons() override;

    QAbstractButton* button(FoldPosture posture) const { return buttons_[static_cast<int>(posture)]; }
    bool isSelected(FoldPosture posture) const;
    // The posture button's press: a preset request unless the hinge is there.
    void choose(FoldPosture posture);
    // Degrees the posture icons are turned by; none before the first turns.
    std::optional<double> symbolDegrees() const { return symbolDegrees_; }
    bool showsSlider() const { return showsSlider_; }
    // The slider's window while it shows.
    HingeSlider* hingeSlider() const { return slider_; }
    bool isSliderRising() const;
    // How far below its place the slider starts to rise, in points.
    static constexpr int sliderRiseDistance = 8;

    // The pointer over the buttons or the slider, and a drag of the slider.
    void setHoveringButtons(bool hovering);
    void setHoveringSlider(bool hovering);
    void setDragging(bool dragging);

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void updateSlider();
    void setShowsSlider(bool shows);
    void foldTurnsChanged();
    void refresh();

    std::shared_ptr<DeviceSession> session_;
    std::array<QAbstractButton*, 3> buttons_{};
    std::optional<double> symbolDegrees_;
    std::optional<std::int64_t> lastFoldTurns_;
    QVariantAnimation* turn_ = nullptr;
    bool hoveringButtons_ = false;
    bool hoveringSlider_ = false;
    bool dragging_ = false;
    bool showsSlider_ = false;
    bool wanted_ = false;
    QTimer sliderChange_;
    HingeSlider* slider_ = nullptr;
    // The slider rises into its place on a quick spring as it appears.
    QVariantAnimation* rise_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
