#include "hierarchy/ConstraintList.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

bool hasObject(const std::optional<LayoutConstraint::Item>& item, const std::string& objectID) {
    return item && item->objectID == objectID;
}

std::string inspectedObject(const ViewHierarchySnapshot& snapshot, std::int64_t id) {
    const auto* node = snapshot.node(id);
    return node ? node->objectID : std::string();
}

// A small filled circle: orange for an active constraint.
class ConstraintDot : public QWidget {
  public:
    ConstraintDot(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(6, 6); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

  private:
    QColor color_;
};

}  // namespace

ConstraintGroups ConstraintGroups::of(const ViewHierarchySnapshot& snapshot, std::int64_t id) {
    ConstraintGroups groups;
    const std::string object = inspectedObject(snapshot, id);
    for (auto& constraint : snapshot.constraintsAffecting(id)) {
        const bool own = hasObject(constraint.firstItem, object) || hasObject(constraint.secondItem, object);
        if (!own)
            groups.throughOtherViews.push_back(std::move(constraint));
        else if (constraint.isSystemGenerated())
            groups.systemMade.push_back(std::move(constraint));
        else if (LayoutConstraint::isHorizontal(constraint.firstAttribute))
            groups.horizontal.push_back(std::move(constraint));
        else
            groups.vertical.push_back(std::move(constraint));
    }
    return groups;
}

// ---- A row

ConstraintRow::ConstraintRow(HierarchyInspectorModel* model, std::int64_t id, LayoutConstraint constraint,
                             QWidget* parent)
    : QFrame(parent), model_(model), constraint_(std::move(constraint)) {
    setObjectName(QStringLiteral("constraintRow"));
    const auto& snapshot = model->snapshot();
    otherView_ = otherView(snapshot, id, constraint_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(6);
    row->addWidget(new ConstraintDot(dotColor(), this), 0, Qt::AlignVCenter);
    const auto text =
        constraint_.formula([&](const LayoutConstraint::Item& item) { return snapshot.name(item, id); });
    formula_ = new QLabel(QString::fromStdString(text), this);
    formula_->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    auto font = formula_->font();
    font.setPointSizeF(11);
    formula_->setFont(font);
    formula_->setWordWrap(true);
    formula_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    formula_->installEventFilter(this);
    row->addWidget(formula_, 1);
    // Named by the app's own classes: shown as text.
    OutsideText::setToolTip(this, toolTipText(constraint_, otherView_.has_value()));
    setAttribute(Qt::WA_Hover);
    connect(model, &HierarchyInspectorModel::highlightedConstraintChanged, this, [this] { update(); });
}

QString ConstraintRow::formula() const {
    return formula_->text();
}

bool ConstraintRow::isHighlighted() const {
    return model_ && model_->highlightedConstraint() == constraint_.id;
}

QColor ConstraintRow::dotColor() const {
    return constraint_.isActive ? Theme::color(Theme::Color::orange) : Theme::color(Theme::Color::secondary);
}

std::optional<std::int64_t> ConstraintRow::otherView(const ViewHierarchySnapshot& snapshot, std::int64_t id,
                                                     const LayoutConstraint& constraint) {
    const std::string object = inspectedObject(snapshot, id);
    for (const auto* item : {&constraint.firstItem, &constraint.secondItem}) {
        if (!*item || (*item)->objectID == object) continue;
        // The first end that isn't the view; a layout guide is no view.
        if (const auto* node = snapshot.nodeForObject((*item)->objectID)) return node->id;
        return std::nullopt;
    }
    return std::nullopt;
}

QString ConstraintRow::toolTipText(const LayoutConstraint& constraint, bool hasOtherView) {
    QStringList parts;
    if (constraint.identifier) parts << QString::fromStdString(*constraint.identifier);
    //: View inspector: a constraint's class and priority
    parts << tr("%1 · priority %2")
                 .arg(QString::fromStdString(ViewNode::shortName(constraint.className)),
                      QString::fromStdString(PropertyValue::format(constraint.priority)));
    if (hasOtherView) parts << tr("Double-click to select the other view");
    return parts.join(QLatin1Char('\n'));
}

void ConstraintRow::enterEvent(QEnterEvent* event) {
    if (model_) model_->setHighlightedConstraint(constraint_.id);
    QFrame::enterEvent(event);
}

void ConstraintRow::leaveEvent(QEvent* event) {
    // Leaving clears the highlight, whatever it named by then.
    if (model_) model_->setHighlightedConstraint(std::nullopt);
    QFrame::leaveEvent(event);
}

void ConstraintRow::selectOtherView() {
    if (model_ && otherView_) model_->setSelection(*otherView_);
}

void ConstraintRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) selectOtherView();
    QFrame::mouseDoubleClickEvent(event);
}

bool ConstraintRow::eventFilter(QObject* watched, QEvent* event) {
    // The formula can be selected, yet a double click on it is the row's.
    if (watched == formula_ && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        selectOtherView();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void ConstraintRow::paintEvent(QPaintEvent* event) {
    if (isHighlighted()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::color(Theme::Color::accent);
        fill.setAlphaF(0.15f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    QFrame::paintEvent(event);
}

// ---- The list

ConstraintList::ConstraintList(HierarchyInspectorModel* model, std::int64_t id, QWidget* parent)
    : QWidget(parent), model_(model), id_(id) {
    setObjectName(QStringLiteral("constraintList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto groups = ConstraintGroups::of(model->snapshot(), id);
    if (groups.empty()) {
        emptyNote_ = new QLabel(tr("No constraints: placed by its frame or autoresizing mask."), this);
        emptyNote_->setWordWrap(true);
        emptyNote_->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(emptyNote_, Theme::Color::secondary);
        column->addWidget(emptyNote_);
    }
    //: View inspector: horizontal constraints
    addGroup(column, tr("Horizontal"), groups.horizontal);
    //: View inspector: vertical constraints
    addGroup(column, tr("Vertical"), groups.vertical);
    //: View inspector: constraints UIKit made
    addGroup(column, tr("Made by UIKit"), groups.systemMade);
    //: View inspector: constraints between other views that place this one
    addGroup(column, tr("Through Other Views"), groups.throughOtherViews);
    if (!groups.horizontal.empty() || !groups.vertical.empty() || !groups.systemMade.empty()) {
        showOnCanvas_ = new QCheckBox(tr("Show on Canvas"), this);
        showOnCanvas_->setFont(Theme::font(Theme::TextStyle::caption));
        showOnCanvas_->setChecked(model->showConstraints());
        connect(showOnCanvas_, &QCheckBox::toggled, this, [this](bool on) {
            if (model_) model_->setShowConstraints(on);
        });
        connect(model, &HierarchyInspectorModel::showConstraintsChanged, showOnCanvas_, [this] {
            if (model_) showOnCanvas_->setChecked(model_->showConstraints());
        });
        column->addWidget(showOnCanvas_);
    }
}

void ConstraintList::addGroup(QVBoxLayout* column, const QString& title,
                              const std::vector<LayoutConstraint>& constraints) {
    if (constraints.empty()) return;
    auto* group = new QWidget(this);
    auto* stack = new QVBoxLayout(group);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    auto* heading = new QLabel(title.toUpper(), group);
    heading->setFont(Theme::systemFont(9, QFont::DemiBold));
    Theme::setForeground(heading, Theme::Color::tertiary);
    stack->addWidget(heading);
    groupTitles_.push_back(heading);
    for (const auto& constraint : constraints) {
        auto* row = new ConstraintRow(model_, id_, constraint, group);
        stack->addWidget(row);
        rows_.push_back(row);
    }
    column->addWidget(group);
}

QStringList ConstraintList::groupTitles() const {
    QStringList titles;
    for (const auto* label : groupTitles_) titles << label->text();
    return titles;
}

}  // namespace tolvane
