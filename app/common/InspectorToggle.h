#pragma once
// The inspector's show-and-hide button, and the value through which the
// views of the main window's detail column reach its inspector: the window
// sets the binding on its detail column, a view finds it from any widget
// inside (none outside that column).
//
//   auto* shown = new PresentedBinding(true, this);
//   setInspectorPresented(detailColumn, shown);
//   toolbar->addWidget(new InspectorToggle(inspectorPresented(someView)));
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>

namespace tolvane {

// A Boolean that views read and write together.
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

// The binding set on `widget` or the nearest of its parents; null when none is.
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
