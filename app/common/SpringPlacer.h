#pragma once
// Places a host's overlay widgets by hand and lets a change glide them on a
// spring to their new places, the way the banner columns over a mirror move
// when a banner comes or goes.
//
//   placer_.place(banner, rect, animate);   // in the host's layOut()
//   placer_.enter(banner);                  // a new widget fades in
//   placer_.retire(banner);                 // and one that goes fades out
//
// A place given while a widget is on its way starts from where it shows
// then, so a quick second change never jumps.
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QTimer>
#include <optional>
#include <vector>

#include "common/Spring.h"

class QWidget;

namespace tolvane {

class SpringPlacer : public QObject {
    Q_OBJECT
  public:
    explicit SpringPlacer(QObject* parent = nullptr, Spring spring = {});

    // Puts the widget at `target`: at once, or gliding there from where it
    // shows now when `animated` (and it showed at its last place).
    void place(QWidget* widget, const QRect& target, bool animated);
    // A new widget: its first place is taken at once (or, when it `grows`,
    // from nine tenths of its size held at the place's bottom edge), and it
    // fades in over the first part of the spring.
    void enter(QWidget* widget, bool grows = false);
    // Fades a widget out where it is, then deletes it; it takes no clicks on
    // its way out.
    void retire(QWidget* widget);
    bool isMoving() const { return !motions_.empty(); }
    // Where a widget is going (its place when it is still).
    std::optional<QRect> target(QWidget* widget) const;

  private:
    struct Motion {
        QPointer<QWidget> widget;
        QRect from, to;
        double startedAt = 0;
        bool fades = false;
        bool leaves = false;
    };
    void step();
    double now() const;
    double fadeSeconds() const;
    Motion* motionOf(QWidget* widget);

    Spring spring_;
    std::vector<Motion> motions_;
    struct Entering {
        QPointer<QWidget> widget;
        bool grows = false;
    };
    std::vector<Entering> entering_;
    // Widgets last placed while they showed; one that comes back from hiding
    // (or was never placed) takes its place at once.
    std::vector<QPointer<QWidget>> shown_;
    QTimer ticks_;
    QElapsedTimer clock_;
};

}  // namespace tolvane
