#include "hierarchy/CanvasControls.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <algorithm>
#include <cmath>

#include "common/BarButtonStyle.h"
#include "common/CommandKeys.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "hierarchy/LayerRangeSlider.h"

namespace tolvane {

namespace {

using Group = CanvasControls::Group;

constexpr int capsuleHeight = 34;
constexpr int groupSpacing = 10;
constexpr int sliderSteps = 1000;

// The glass under a group: the window's colour, a little see-through.
void paintCapsule(QPainter& painter, const QRectF& rect, QColor tint = {}) {
    painter.setRenderHint(QPainter::Antialiasing);
    QColor glass = Theme::color(Theme::Color::windowBackground);
    glass.setAlphaF(0.85f);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 0.5));
    painter.setBrush(glass);
    const double radius = rect.height() / 2;
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (tint.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

class ControlCapsule : public QWidget {
  public:
    ControlCapsule(int padding, int spacing, QWidget* parent) : QWidget(parent) {
        setFixedHeight(capsuleHeight);
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(padding, 0, padding, 0);
        row_->setSpacing(spacing);
    }
    QHBoxLayout* row() const { return row_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintCapsule(painter, QRectF(rect()));
    }

  private:
    QHBoxLayout* row_;
};

QLabel* symbolLabel(const char* symbol, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::symbol(symbol, Theme::color(Theme::Color::secondary)).pixmap(14, 14));
    return label;
}

}  // namespace

// ---- A button of the strip

CanvasButton::CanvasButton(const QString& title, std::string symbol, QString text, const QString& help,
                           QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), text_(std::move(text)) {
    setAccessibleName(title);
    setToolTip(help);
    setText(title);
    setFixedSize(32, 26);
    setAttribute(Qt::WA_Hover);
}

void CanvasButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void CanvasButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect());
    if (selected_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(Theme::Color::accent));
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    } else if (const float opacity = BarButtonStyle::capsuleOpacity(isEnabled(), underMouse(), isDown());
               opacity > 0) {
        QColor feedback = Theme::color(Theme::Color::primary);
        feedback.setAlphaF(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(feedback);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
    const QColor ink = selected_     ? QColor(Qt::white)
                       : isEnabled() ? Theme::color(Theme::Color::primary)
                                     : Theme::color(Theme::Color::tertiary);
    if (!text_.isEmpty()) {
        painter.setFont(Theme::systemFont(12, QFont::Bold));
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    } else {
        const QRect icon(rect().center().x() - 7, rect().center().y() - 7, 14, 14);
        Icons::symbol(symbol_.empty() ? "circle" : symbol_, ink).paint(&painter, icon);
    }
}

// ---- The strip

CanvasControls::CanvasControls(HierarchyInspectorModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("canvasControls"));
    groups_.resize(5);

    auto* spacing = new ControlCapsule(12, 8, this);
    auto* spacingIcon = symbolLabel("square.stack.3d.down.right", spacing);
    spacingIcon->setToolTip(tr("Space between layers"));
    spacing->row()->addWidget(spacingIcon);
    spacing_ = new QSlider(Qt::Horizontal, spacing);
    spacing_->setRange(0, sliderSteps);
    spacing_->setFixedWidth(110);
    spacing_->setToolTip(tr("Space between layers"));
    spacing_->setAccessibleName(tr("Space between layers"));
    spacing->row()->addWidget(spacing_);
    connect(spacing_, &QSlider::valueChanged, this, [this](int value) {
        if (refreshing_ || !model_) return;
        model_->setSpacing(model_->spacingRange().upper * value / sliderSteps);
    });
    groups_[static_cast<std::size_t>(Group::spacing)] = spacing;

    auto* layers = new ControlCapsule(12, 8, this);
    layers->setToolTip(tr("The layers shown: drag either end to peel the stack from the back or the front"));
    layers->row()->addWidget(symbolLabel("square.stack.3d.up", layers));
    range_ = new RangeSlider(layers);
    layers->row()->addWidget(range_);
    rangeLabel_ = new QLabel(layers);
    rangeLabel_->setMinimumWidth(34);
    auto rangeFont = Theme::font(Theme::TextStyle::caption);
    rangeFont.setStyleHint(QFont::Monospace);
    rangeLabel_->setFont(rangeFont);
    Theme::setForeground(rangeLabel_, Theme::Color::secondary);
    layers->row()->addWidget(rangeLabel_);
    connect(range_, &RangeSlider::rangeEdited, this, [this](std::int64_t lower, std::int64_t upper) {
        if (model_) model_->setLevels({lower, upper});
    });
    groups_[static_cast<std::size_t>(Group::layerRange)] = layers;

    const auto addButton = [this](ControlCapsule* group, CanvasButton* button, std::function<void()> action) {
        group->row()->addWidget(button);
        buttons_.push_back(button);
        connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        return button;
    };
    QPointer<HierarchyInspectorModel> guard = model;

    auto* mode = new ControlCapsule(4, 2, this);
    addButton(mode, new CanvasButton(tr("2D"), {}, QStringLiteral("2D"), tr("Front view, flat (%1)").arg(keyText(frontViewKey())), mode),
              [guard] {
                  if (!guard) return;
                  guard->setIs3D(false);
                  guard->controller().resetCamera(false);
              });
    addButton(
        mode,
        new CanvasButton(tr("3D"), {}, QStringLiteral("3D"), tr("Turned to show the layers (%1)").arg(keyText(layersKey())), mode),
        [guard] {
            if (!guard) return;
            guard->setIs3D(true);
            guard->controller().resetCamera(true);
        });
    groups_[static_cast<std::size_t>(Group::viewMode)] = mode;

    auto* zoom = new ControlCapsule(4, 2, this);
    addButton(zoom, new CanvasButton(tr("Zoom Out"), "minus.magnifyingglass", {}, tr("Zoom out (−)"), zoom),
              [guard] {
                  if (guard) guard->controller().zoom(0.8);
              });
    addButton(zoom,
              new CanvasButton(tr("Zoom to Fit"), "arrow.up.left.and.down.right.magnifyingglass", {},
                               tr("Zoom to fit (0)"), zoom),
              [guard] {
                  if (guard) guard->controller().zoomToFit();
              });
    addButton(
        zoom,
        new CanvasButton(tr("Zoom to Selection"), "scope", {}, tr("Zoom to the selected view (F)"), zoom),
        [guard] {
            if (guard) guard->controller().zoomToSelection();
        });
    addButton(zoom, new CanvasButton(tr("Zoom In"), "plus.magnifyingglass", {}, tr("Zoom in (+)"), zoom),
              [guard] {
                  if (guard) guard->controller().zoom(1.25);
              });
    groups_[static_cast<std::size_t>(Group::zoom)] = zoom;

    auto* help = new ControlCapsule(4, 2, this);
    gestures_ = addButton(
        help, new CanvasButton(tr("Gestures"), "questionmark", {}, tr("Mouse and trackpad gestures"), help),
        [this] { toggleGestures(); });
    groups_[static_cast<std::size_t>(Group::gestures)] = help;

    for (auto signal : {&HierarchyInspectorModel::layoutChanged, &HierarchyInspectorModel::levelsChanged,
                        &HierarchyInspectorModel::spacingChanged, &HierarchyInspectorModel::is3DChanged,
                        &HierarchyInspectorModel::selectionChanged, &HierarchyInspectorModel::optionsChanged})
        connect(model, signal, this, &CanvasControls::refresh);
    refresh();
}

CanvasButton* CanvasControls::button(const QString& title) const {
    for (auto* each : buttons_)
        if (each->text() == title) return each;
    return nullptr;
}

QString CanvasControls::rangeText(HierarchyInspectorModel::LevelRange levels) {
    return tr("%1–%2").arg(levels.lower).arg(levels.upper);
}

void CanvasControls::refresh() {
    if (!model_) return;
    refreshing_ = true;
    const auto upper = model_->spacingRange().upper;
    spacing_->setValue(upper > 0 ? static_cast<int>(std::lround(
                                       std::clamp(model_->spacing() / upper, 0.0, 1.0) * sliderSteps))
                                 : 0);
    const auto maxLevel = model_->layout().maxLevel;
    const bool layered = maxLevel >= 1;
    group(Group::layerRange)->setVisible(layered);
    range_->setBounds(0, std::max<std::int64_t>(maxLevel, 0));
    range_->setRange({model_->levels().lower, model_->levels().upper});
    rangeLabel_->setText(rangeText(model_->levels()));
    button(tr("2D"))->setSelected(!model_->is3D());
    button(tr("3D"))->setSelected(model_->is3D());
    button(tr("Zoom to Selection"))->setEnabled(model_->selection().has_value());
    refreshing_ = false;
    place();
    updateGeometry();
}

std::vector<std::vector<Group>> CanvasControls::arrangementNumber(int number) const {
    std::vector<std::vector<Group>> rows;
    switch (number) {
        case 1:
            rows = {{Group::spacing, Group::layerRange, Group::viewMode, Group::zoom, Group::gestures}};
            break;
        case 2:
            rows = {{Group::spacing, Group::layerRange}, {Group::viewMode, Group::zoom, Group::gestures}};
            break;
        default:
            rows = {{Group::spacing, Group::gestures}, {Group::layerRange}, {Group::viewMode, Group::zoom}};
            break;
    }
    // An absent layer range takes no room, and a row left empty goes.
    for (auto& row : rows) std::erase_if(row, [this](Group each) { return group(each)->isHidden(); });
    std::erase_if(rows, [](const auto& row) { return row.empty(); });
    return rows;
}

QSize CanvasControls::sizeOf(const std::vector<std::vector<Group>>& rows) const {
    int width = 0;
    for (const auto& row : rows) {
        int rowWidth = 0;
        for (const auto each : row) rowWidth += group(each)->sizeHint().width();
        rowWidth += groupSpacing * static_cast<int>(row.size() - 1);
        width = std::max(width, rowWidth);
    }
    const int count = static_cast<int>(rows.size());
    return {width, count * capsuleHeight + std::max(count - 1, 0) * groupSpacing};
}

std::vector<std::vector<Group>> CanvasControls::arrangement(int width) const {
    for (int number = 1; number <= 2; ++number) {
        auto rows = arrangementNumber(number);
        if (sizeOf(rows).width() <= width) return rows;
    }
    return arrangementNumber(3);
}

QSize CanvasControls::sizeHint() const {
    return sizeOf(arrangementNumber(1));
}

int CanvasControls::heightForWidth(int width) const {
    return sizeOf(arrangement(width)).height();
}

QSize CanvasControls::minimumSizeHint() const {
    return sizeOf(arrangementNumber(3));
}

void CanvasControls::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void CanvasControls::place() {
    const auto rows = arrangement(width());
    int y = 0;
    for (const auto& row : rows) {
        int rowWidth = groupSpacing * static_cast<int>(row.size() - 1);
        for (const auto each : row) rowWidth += group(each)->sizeHint().width();
        int x = (width() - rowWidth) / 2;
        for (const auto each : row) {
            auto* widget = group(each);
            const int w = widget->sizeHint().width();
            widget->setGeometry(x, y, w, capsuleHeight);
            x += w + groupSpacing;
        }
        y += capsuleHeight + groupSpacing;
    }
}

std::vector<std::pair<QString, QString>> CanvasControls::gestureTable() {
    return {
        //: 3D view inspector gesture
        {tr("Click"), tr("Select a view")},
        //: 3D view inspector gesture
        {tr("Drag"), tr("Turn the stack")},
        //: 3D view inspector gesture
        {tr("%1-drag, %2-drag or two-finger scroll").arg(modifierText(Qt::ALT), modifierText(Qt::SHIFT)),
         //: 3D view inspector: what a modified drag does to the stack of views
         tr("Move it")},
        //: 3D view inspector gesture
        {tr("Pinch or %1-scroll").arg(modifierText(Qt::CTRL)),
         //: 3D view inspector: what a pinch does
         tr("Zoom")},
        //: 3D view inspector gesture
        {tr("Double-click"), tr("Focus on a view")},
        //: 3D view inspector gesture
        {tr("Right-click"), tr("Hide, copy and more")},
        //: 3D view inspector gesture
        {tr("Arrow keys"), tr("Select the parent, a child or a sibling")},
    };
}

void CanvasControls::toggleGestures() {
    if (popover_) {
        popover_->close();
        return;
    }
    auto* popover = new QWidget(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("gesturesPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(popover);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(7);
    int row = 0;
    for (const auto& [gesture, action] : gestureTable()) {
        auto* left = new QLabel(gesture, popover);
        left->setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
        auto* right = new QLabel(action, popover);
        right->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(right, Theme::Color::secondary);
        grid->addWidget(left, row, 0, Qt::AlignLeft);
        grid->addWidget(right, row, 1, Qt::AlignLeft);
        ++row;
    }
    popover->adjustSize();
    // Above the button, its arrow on the button's top edge.
    const QPoint top = gestures_->mapToGlobal(QPoint(gestures_->width() / 2, 0));
    popover->move(top.x() - popover->width() / 2, top.y() - popover->height());
    popover_ = popover;
    popover->show();
}

// ---- The focus chip

FocusChip::FocusChip(QString name, std::function<void()> unfocus, QWidget* parent)
    : QAbstractButton(parent), name_(std::move(name)) {
    setObjectName(QStringLiteral("focusChip"));
    setFixedHeight(capsuleHeight);
    setToolTip(tr("Show all views again (Esc)"));
    setText(tr("Focused on %1").arg(name_));
    setAccessibleName(text());
    setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [unfocus = std::move(unfocus)] {
        if (unfocus) unfocus();
    });
}

QString FocusChip::label() const {
    const QFontMetrics metrics(font());
    const int room = std::max(0, width() - 12 * 2 - 16 - 6);
    const QString full = text();
    return metrics.horizontalAdvance(full) <= room ? full : metrics.elidedText(full, Qt::ElideMiddle, room);
}

QSize FocusChip::sizeHint() const {
    const QFontMetrics metrics(font());
    return {12 + 16 + 6 + metrics.horizontalAdvance(text()) + 12, capsuleHeight};
}

void FocusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor tint = Theme::color(Theme::Color::accent);
    tint.setAlphaF(0.35f);
    paintCapsule(painter, QRectF(rect()), tint);
    const QRect icon(12, (height() - 16) / 2, 16, 16);
    Icons::symbol("xmark.circle.fill", Theme::color(Theme::Color::primary)).paint(&painter, icon);
    painter.setPen(Theme::color(Theme::Color::primary));
    painter.setFont(font());
    painter.drawText(QRect(icon.right() + 7, 0, width() - icon.right() - 7 - 12, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, label());
}

}  // namespace tolvane
