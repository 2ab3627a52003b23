#pragma once
// What both device pictures paint on a device's screen: the lit-screen
// gradient, the boot logo (the word "android", or the maker's logo drawn as
// a white circle with a leaf) above a small spinner, and the shapes they
// are cut from.
//
//   painter.fillPath(path, litScreenGradient(rect));
//   BootLogo(BootLogo::forScreen(width), isAndroid).paint(painter, screen, spinner.phase());
#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainterPath>
#include <array>

class QPainter;
class QVariantAnimation;

namespace tolvane {

// Top to bottom from a deep to a light blue, over `rect`.
QLinearGradient litScreenGradient(const QRectF& rect);

// A rectangle with circular corners of these radii (top left, top right,
// bottom right, bottom left), each at most half the shorter side.
QPainterPath roundedRectPath(const QRectF& rect, const std::array<double, 4>& radii);
QPainterPath roundedRectPath(const QRectF& rect, double radius);
// Rounded by half its shorter side.
QPainterPath capsulePath(const QRectF& rect);

class BootLogo {
  public:
    struct Measures {
        double rowSpacing = 0;
        double fontSize = 0;     // of the word "android"
        double symbolWidth = 0;  // of the logo symbol
        bool spinner = true;
    };
    // On a framed picture's screen of this width.
    static Measures forScreen(double width);
    // The spinner's side.
    static constexpr double spinnerSize = 16;

    BootLogo(Measures measures, bool isAndroid) : measures_(measures), isAndroid_(isAndroid) {}

    // The logo row's size, and the whole column's.
    QSizeF logoSize() const;
    QSizeF size() const;
    // The column centred in `box`; `spinnerPhase` in [0, 1) turns the spinner.
    void paint(QPainter& painter, const QRectF& box, double spinnerPhase) const;

    // The maker's logo, `width` wide, its top-left corner at the origin.
    static QPainterPath symbol(double width);
    static constexpr double symbolAspect = 1.2;  // height by width

  private:
    Measures measures_;
    bool isAndroid_;
};

// Drives the spinner and the boot content's fade for a picture: the phase
// turns while running; `opacity` follows booting in and out over 0.2 s. Each
// step asks the owner to repaint.
class BootMotion : public QObject {
    Q_OBJECT
  public:
    BootMotion(QWidget* owner, bool booting);

    double phase() const { return phase_; }
    double opacity() const { return opacity_; }
    // Booting or not: fades the content in or out.
    void setBooting(bool booting);
    // Turns the spinner while the owner shows boot content.
    void setSpinning(bool spinning);
    bool spinning() const;

  private:
    QWidget* owner_;
    QVariantAnimation* spin_;
    QVariantAnimation* fade_;
    double phase_ = 0;
    double opacity_ = 0;
};

}  // namespace tolvane
