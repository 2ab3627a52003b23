#pragma once
// One labelled line of the Info tab's grouped form: the label at the
// leading edge, the value at the trailing edge, with an optional symbol in
// front of the value. Values come from the device and its connection: shown
// as text on one line, cut when long with the whole value in the tooltip;
// identifiers the user copies wrap instead, and go under their label where
// the row has no room for them beside it, so that no row is wider than the
// inspector. Assistive technology reads the value under the label's name.
//
//   auto* row = new InfoTabRow(tr("Name"), this);
//   row->setValue(QString::fromStdString(record.name));
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include "common/OutsideText.h"

class QBoxLayout;
class QHBoxLayout;
class QSpacerItem;
class QLabel;

namespace tolvane {

class InfoTabRow : public QWidget {
    Q_OBJECT
  public:
    explicit InfoTabRow(const QString& label, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setValue(const QString& value);
    // A symbol before the value; an empty icon shows none.
    void setValueSymbol(const QIcon& symbol);
    // Identifiers the user copies: selectable, in the caption font with
    // fixed-width digits and letters.
    void setSelectableCaption();

    QString labelText() const;
    // The whole value, however much of it shows.
    QString valueText() const;
    QLabel* label() const { return label_; }
    OutsideTextLabel* value() const { return value_; }
    QLabel* valueSymbol() const { return symbol_; }

    // As narrow as the label, or the value, alone: a value with no room
    // beside its label goes under it.
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Whether the value has room beside the label at that width.
    bool fitsBeside(int width) const;
    // The least the value and its symbol take.
    int valueWidth() const;
    void arrange(bool beside);
    void spread();

    QBoxLayout* row_ = nullptr;
    QHBoxLayout* valueBox_ = nullptr;
    QSpacerItem* gap_ = nullptr;
    bool beside_ = true;
    QLabel* label_;
    QLabel* symbol_;
    OutsideTextLabel* value_;
};

}  // namespace tolvane
