#pragma once
// A pop-up chooser (QComboBox) as an assistive tool reads it: named by its
// label (its accessible name, else the label it is the buddy of) and
// holding the choice it shows as its value and its text. Qt's own reading
// on Linux names it by the choice instead, so a screen reader says "Always
// Ask Me, combo box" and never what is chosen. The list it opens, the field
// of an editable one and its press are Qt's.
//
//   PickerAccessible::install();  // at start-up, before the first one is read
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>

class QComboBox;

namespace tolvane {

class PickerAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit PickerAccessible(QComboBox* picker);

    // Every QComboBox is read so from now on (once is enough).
    static void install();

    void* interface_cast(QAccessible::InterfaceType t) override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString& name) const override;

    // The choice shown, as text that can be read but not changed.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

  private:
    QComboBox* picker() const;
    QString shown() const;
};

}  // namespace tolvane
