#pragma once
// The small bubble beside a hardware button of the device frame while the
// pointer rests on it: the button's name and how to use it from here (its
// shortcut, or that it can't be clicked). It fades in and out, never takes
// the pointer's events, and stays inside its view. The view hands it to
// its DeviceFrameOverlay, whose hover shows and hides it.
//
//   auto* hint = new ButtonHintView(view);
//   hint->show(ButtonHintView::text(role, true, false), control.rect, control.outward, viewBounds);
#include <QtCore/QString>
#include <QtWidgets/QFrame>

#include "catalog/DeviceModel.h"
#include "foundation/Geometry.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace tolvane {

class ButtonHintView : public QFrame {
    Q_OBJECT
  public:
    explicit ButtonHintView(QWidget* parent);

    // Rich text: the title in the label colour, then two blanks and the
    // detail in the secondary colour when there is one.
    static QString text(DeviceModel::ButtonRole role, bool clickable, bool onWatch);

    // Shows the text beside `control` (view points) towards `outward`,
    // within `bounds`, fading in.
    void show(const QString& text, const Rect& control, Vector outward, const Rect& bounds);
    // Fades out; nothing when already hidden.
    void hide();

    // Visible means above 0; the value it is fading to.
    double alpha() const { return alpha_; }
    bool isFading() const;
    QString shownText() const;

  private:
    void fadeTo(double alpha, int milliseconds);

    QLabel* label_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    double alpha_ = 0;
};

}  // namespace tolvane
