#pragma once
// A text button of the agent pane that gives way in a narrow column (a
// large desktop font in the inspector): as narrow as "Wi…", its text cut
// with "…" to the width it gets and its whole text then its tooltip, so
// the row it is in never runs past the column's edge. text() is what it
// shows; label() the whole text.
//
//   auto* button = new GivingWayButton(tr("Save as Flow…"), this);
#include <QtWidgets/QToolButton>

namespace tolvane {

class GivingWayButton : public QToolButton {
    Q_OBJECT
  public:
    GivingWayButton(const QString& label, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    // The tooltip it has while its whole text shows.
    void setWholeToolTip(const QString& tip);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QSize sizeFor(const QString& text) const;
    void fit();

    QString label_;
    QString wholeTip_;
};

}  // namespace tolvane
