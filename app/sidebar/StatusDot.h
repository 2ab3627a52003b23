#pragma once
// The small dot of a device's mirroring state: grey when not mirrored or
// stopped, yellow while connecting, green when live, orange when it needs
// attention, red when it failed. Its words are its tooltip and its
// accessible name.
#include <QtWidgets/QWidget>
#include <optional>

#include "engine/EngineStatus.h"

namespace tolvane {

class StatusDot : public QWidget {
    Q_OBJECT
  public:
    explicit StatusDot(std::optional<EngineStatus::Phase> phase, QWidget* parent = nullptr);

    void setPhase(std::optional<EngineStatus::Phase> phase);
    std::optional<EngineStatus::Phase> phase() const { return phase_; }
    QColor colour() const;
    // The background ring around the dot, in points.
    void setRing(double ring);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<EngineStatus::Phase> phase_;
    double ring_ = 0;
};

}  // namespace tolvane
