#pragma once
// The toolbar button that shows and hides the inspector column, and the
// on/off value behind it. The main window sets that value on the widget
// holding its detail column; a widget inside finds it by walking up its
// parents, so only views shown there get the button.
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
