#pragma once
// A toolbar button that shows or hides the main window's inspector, and
// the switch it flips. The main window hangs its switch on the widget that
// holds its detail column; a view inside looks it up through its parents,
// so only views shown in the main window get the button.
//
//   auto* shown = new PresentedBinding(true, this);
//   setInspectorPresented(detailColumn, shown);
//   toolbar->addWidget(new InspectorToggle(inspectorPresented(someView)));
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>

namespace tolvane {

// A switch that several widgets read and flip, each told when it changes.
class PresentedBinding : public QObject {
    Q_OBJECT
  public:
    explicit PresentedBinding(bool value, QObject* parent = nullptr) : QObject(parent), value_(value) {}
    bool value() const { return value_; }
    void set(bool value);
    void toggle() { set(!value_); }

  Q_SIGNALS:
    void changed(bool value);

  private:
    bool value_;
};

// The switch hung on `widget` or on the closest parent that has one; null
// when none has.
PresentedBinding* inspectorPresented(const QWidget* widget);
void setInspectorPresented(QWidget* column, PresentedBinding* binding);

class InspectorToggle : public QToolButton {
    Q_OBJECT
  public:
    explicit InspectorToggle(PresentedBinding* isPresented, QWidget* parent = nullptr);

  private:
    QPointer<PresentedBinding> isPresented_;
};

}  // namespace tolvane
