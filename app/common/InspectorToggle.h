#pragma once
// A button that shows and hides the main window's inspector, and the shared
// switch behind it. The main window hangs the switch on the widget that
// holds its middle column; any widget in there finds it by walking up its
// parents, and widgets elsewhere find none and so offer no button.
//
//   auto* shown = new PresentedBinding(true, this);
//   setInspectorPresented(detailColumn, shown);
//   toolbar->addWidget(new InspectorToggle(inspectorPresented(someView)));
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>

namespace tolvane {

// An on/off value several widgets read, change and are told about.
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

// The switch hung on `widget` or the nearest of its parents; null when none is.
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
