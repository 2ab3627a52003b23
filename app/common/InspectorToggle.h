#pragma once
// The "Inspector" button of a toolbar, with the on/off value it flips: the
// right-hand column of the main window is there while the value is on. The
// main window sets the value on the widget of its middle column, and a view
// inside that column finds it by walking up its parents; a view in a window
// of its own finds none and has no button.
//
//   auto* shown = new VisibilitySwitch(true, this);
//   setInspectorPresented(detailColumn, shown);
//   toolbar->addWidget(new InspectorToggle(inspectorPresented(someView)));
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>

namespace tolvane {

// An on/off value that several widgets read and flip, each told when it
// changes.
class VisibilitySwitch : public QObject {
    Q_OBJECT
  public:
    explicit VisibilitySwitch(bool value, QObject* parent = nullptr) : QObject(parent), value_(value) {}
    bool value() const { return value_; }
    void set(bool value);
    void toggle() { set(!value_); }

  Q_SIGNALS:
    void changed(bool value);

  private:
    bool value_;
};

// The value set on `widget` or on the nearest parent that has one; null
// when none has.
VisibilitySwitch* inspectorPresented(const QWidget* widget);
void setInspectorPresented(QWidget* column, VisibilitySwitch* shown);

class InspectorToggle : public QToolButton {
    Q_OBJECT
  public:
    explicit InspectorToggle(VisibilitySwitch* shown, QWidget* parent = nullptr);

  private:
    QPointer<VisibilitySwitch> shown_;
};

}  // namespace tolvane
