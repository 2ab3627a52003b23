#pragma once
// The node inspector's Constraints section: the Auto Layout constraints that
// affect one view, in four groups (its own horizontal and vertical ones,
// those UIKit made, and those between other views that still place it),
// one formula a line. Hovering a line highlights its constraint on the
// canvas, double-clicking it selects the view at the other end, and a
// checkbox switches the canvas's constraint lines on and off.
//
//   auto* list = new ConstraintList(model, id, section);
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <optional>
#include <string>
#include <vector>

#include "hierarchy/HierarchyModel.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace tolvane {

// The affecting constraints of a view, sorted into the list's groups, each
// in the order the snapshot gives them.
struct ConstraintGroups {
    std::vector<LayoutConstraint> horizontal;
    std::vector<LayoutConstraint> vertical;
    std::vector<LayoutConstraint> systemMade;
    std::vector<LayoutConstraint> throughOtherViews;

    static ConstraintGroups of(const ViewHierarchySnapshot& snapshot, std::int64_t id);
    bool empty() const {
        return horizontal.empty() && vertical.empty() && systemMade.empty() && throughOtherViews.empty();
    }
};

// One constraint's line: its dot, its formula and its tooltip.
class ConstraintRow : public QFrame {
    Q_OBJECT
  public:
    ConstraintRow(HierarchyInspectorModel* model, std::int64_t id, LayoutConstraint constraint,
                  QWidget* parent);

    const LayoutConstraint& constraint() const { return constraint_; }
    QString formula() const;
    // The view at the constraint's other end, when it is a view of the
    // snapshot other than the inspected one.
    std::optional<std::int64_t> otherView() const { return otherView_; }
    bool isHighlighted() const;
    QColor dotColor() const;

    static std::optional<std::int64_t> otherView(const ViewHierarchySnapshot& snapshot, std::int64_t id,
                                                 const LayoutConstraint& constraint);
    static QString toolTipText(const LayoutConstraint& constraint, bool hasOtherView);

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void selectOtherView();

    QPointer<HierarchyInspectorModel> model_;
    LayoutConstraint constraint_;
    std::optional<std::int64_t> otherView_;
    QLabel* formula_ = nullptr;
};

class ConstraintList : public QWidget {
    Q_OBJECT
  public:
    ConstraintList(HierarchyInspectorModel* model, std::int64_t id, QWidget* parent = nullptr);

    // Null when the view has constraints.
    QLabel* emptyNote() const { return emptyNote_; }
    // The group titles shown, in order ("HORIZONTAL", …).
    QStringList groupTitles() const;
    const std::vector<ConstraintRow*>& rows() const { return rows_; }
    // Null when the view has only constraints through other views, or none.
    QCheckBox* showOnCanvas() const { return showOnCanvas_; }

  private:
    void addGroup(QVBoxLayout* column, const QString& title,
                  const std::vector<LayoutConstraint>& constraints);

    QPointer<HierarchyInspectorModel> model_;
    std::int64_t id_;
    QLabel* emptyNote_ = nullptr;
    std::vector<QLabel*> groupTitles_;
    std::vector<ConstraintRow*> rows_;
    QCheckBox* showOnCanvas_ = nullptr;
};

}  // namespace tolvane
