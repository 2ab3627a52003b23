#pragma once
// The filter field at the foot of the sidebar: a capsule with the filter
// symbol (tinted while a filter is typed), the text field, and a clear
// button while there is text. While the field has the keyboard, a line in
// the palette's highlight runs under its text: a steadier mark than the
// caret, which blinks.
#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace tolvane {

class FilterField : public QWidget {
    Q_OBJECT
  public:
    explicit FilterField(const QString& prompt, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* clearButton() const { return clear_; }
    QString text() const;
    // Whether the symbol is drawn in the accent colour.
    bool symbolTinted() const { return tinted_; }

  Q_SIGNALS:
    void textChanged(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showText(const QString& text);

    QLabel* symbol_;
    QLineEdit* field_;
    QToolButton* clear_;
    bool tinted_ = false;
};

}  // namespace tolvane
