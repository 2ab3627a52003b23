#pragma once
// The small dot of a device's mirroring state: grey when not mirrored or
// stopped, yellow while connecting, green when live, orange when it needs
// attention, red when it failed. Its words are its tooltip and its
// accessible name. A dot may also be given a plain fill (a state that isn't
// a mirror's), and then keeps whatever words its owner gives it.
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>

#include "engine/EngineStatus.h"

namespace tolvane {

// The colour and words of a mirror's phase (none: nothing known of it).
struct PhaseDot {
    enum class Colour { grey, yellow, green, orange, red };
    Colour colour = Colour::grey;
    std::string text;
    bool operator==(const PhaseDot&) const = default;

    static PhaseDot of(std::optional<EngineStatus::Phase> phase);
    static QColor paint(Colour colour);
};

class StatusDot : public QWidget {
    Q_OBJECT
  public:
    explicit StatusDot(std::optional<EngineStatus::Phase> phase, QWidget* parent = nullptr);

    void setPhase(std::optional<EngineStatus::Phase> phase);
    std::optional<EngineStatus::Phase> phase() const { return phase_; }
    void setFill(const QColor& fill);
    QColor colour() const { return fill_; }
    // The background ring around the dot, in points.
    void setRing(double ring);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<EngineStatus::Phase> phase_;
    QColor fill_;
    double ring_ = 0;
};

}  // namespace tolvane
