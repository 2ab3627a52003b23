#pragma once
// The toolbar button that shows and hides the main window's right-hand
// pane, and the shared switch it flips. The main window hangs its switch
// on the widget that holds the selected device's content (a Qt dynamic
// property); a toolbar inside that widget looks the switch up through its
// parent widgets and shows the button, while a device's own window holds
// no switch, and its toolbar no button.
//
//   auto* shown = new VisibilitySwitch(true, this);
//   setInspectorSwitch(middle, shown);
//   if (auto* found = inspectorSwitch(toolbarOwner)) toolbar->addWidget(new PaneToggle(found));
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>

class QAction;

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

// The switch hung on `widget` or on its nearest parent that has one;
// null when none has.
VisibilitySwitch* inspectorSwitch(const QWidget* widget);
void setInspectorSwitch(QWidget* column, VisibilitySwitch* shown);

class PaneToggle : public QToolButton {
    Q_OBJECT
  public:
    explicit PaneToggle(VisibilitySwitch* shown, QWidget* parent = nullptr);

    // Puts a toggle in the toolbar of `content`'s window when that window
    // has the pane (its switch hangs on one of content's parents); the
    // toolbar's action that holds it, or null. The content deletes the
    // action when it leaves, taking the toggle with it.
    static QAction* addToToolbar(QWidget* content, PaneToggle** made = nullptr);

  private:
    QPointer<VisibilitySwitch> shown_;
};

}  // namespace tolvane
