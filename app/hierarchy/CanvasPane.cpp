#include "hierarchy/CanvasPane.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "hierarchy/CanvasControls.h"
#include "hierarchy/HierarchyModel.h"
#include "hierarchy/HierarchySceneView.h"
#include "hierarchy/NodeSymbols.h"

namespace tolvane {

namespace {

QString paneQ(const std::string& text) {
    return QString::fromStdString(text);
}

// The floating overlays sit on a light glass of their own.
void paintGlass(QWidget* widget, double radius) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::color(Theme::Color::windowBackground);
    fill.setAlphaF(0.92f);
    QColor edge = Theme::color(Theme::Color::separator);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, radius, radius);
}

QLabel* chevron(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::symbol("chevron.right", Theme::color(Theme::Color::tertiary)).pixmap(8, 8));
    return label;
}

}  // namespace

// ---- the note

NoteBanner::NoteBanner(const QString& text, const QString& tip, std::function<void()> dismiss,
                       QWidget* parent)
    : QFrame(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Icons::symbol("accessibility", QColor(0x0a, 0x84, 0xff)).pixmap(16, 16));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    // The note and its tip are the snapshot's own words, shown as they are.
    text_ = new QLabel(text, this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    lines->addWidget(text_);
    if (!tip.isEmpty()) {
        tip_ = new QLabel(tip, this);
        tip_->setTextFormat(Qt::PlainText);
        tip_->setWordWrap(true);
        Theme::setForeground(tip_, Theme::Color::secondary);
        lines->addWidget(tip_);
    }
    row->addLayout(lines, 1);
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setFixedSize(18, 18);
    close_->setIcon(Icons::symbol("xmark", Theme::color(Theme::Color::secondary)));
    close_->setIconSize(QSize(10, 10));
    close_->setToolTip(tr("Hide this note"));
    close_->setAccessibleName(tr("Hide this note"));
    connect(close_, &QToolButton::clicked, this, [dismiss = std::move(dismiss)] {
        if (dismiss) dismiss();
    });
    row->addWidget(close_, 0, Qt::AlignTop);
    setMaximumWidth(maximumBannerWidth);
}

void NoteBanner::paintEvent(QPaintEvent*) {
    paintGlass(this, 14);
}

// ---- the path

std::vector<std::int64_t> PathBar::path(const ViewHierarchySnapshot& snapshot, std::int64_t id) {
    auto chain = snapshot.ancestors(id);
    std::reverse(chain.begin(), chain.end());
    chain.push_back(id);
    return chain;
}

PathBar::PathBar(HierarchyInspectorModel* model, std::int64_t id, QWidget* parent)
    : QFrame(parent), model_(model), id_(id) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(4);
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    const auto& snapshot = model_->snapshot();
    const auto all = path(snapshot, id);
    const auto first =
        all.size() > mostCrumbs ? all.end() - static_cast<std::ptrdiff_t>(mostCrumbs) : all.begin();
    cut_ = first != all.begin();
    if (cut_) {
        auto* more = new QLabel(QStringLiteral("…"), this);
        Theme::setForeground(more, Theme::Color::secondary);
        row->addWidget(more);
        row->addWidget(chevron(this));
    }
    for (auto at = first; at != all.end(); ++at) {
        const std::int64_t node = *at;
        const ViewNode* view = snapshot.node(node);
        auto* crumb = new QToolButton(this);
        crumb->setAutoRaise(true);
        crumb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        crumb->setIconSize(QSize(10, 10));
        if (view) {
            crumb->setIcon(Icons::symbol(nodeSymbol(*view), color(nodeSymbolColor(*view))));
            crumb->setText(paneQ(ViewNode::shortName(view->className)));
            OutsideText::setToolTip(crumb, paneQ(view->displayName()));
        }
        QFont crumbFont = font;
        crumbFont.setBold(node == id_);
        crumb->setFont(crumbFont);
        connect(crumb, &QToolButton::clicked, this, [this, node] {
            if (model_->selection() != node) model_->setSelection(node);
        });
        row->addWidget(crumb);
        crumbs_.push_back(crumb);
        if (at + 1 != all.end()) row->addWidget(chevron(this));
    }
}

void PathBar::paintEvent(QPaintEvent*) {
    paintGlass(this, barHeight / 2.0);
}

// ---- the pane

CanvasPane::CanvasPane(HierarchyInspectorModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    scene_ = canvas().makeView(this);
    bottom_ = new QWidget(this);
    auto* column = new QVBoxLayout(bottom_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    controls_ = new CanvasControls(model_, bottom_);
    column->addWidget(controls_, 0, Qt::AlignHCenter);
    bottom_->installEventFilter(this);
    const auto again = [this] { scheduleUpdate(); };
    connect(model_, &HierarchyInspectorModel::snapshotChanged, this, [this] {
        // The path is read afresh from the new snapshot.
        if (path_) {
            path_->hide();
            path_->deleteLater();
            path_ = nullptr;
        }
        scheduleUpdate();
    });
    for (auto signal : {&HierarchyInspectorModel::selectionChanged, &HierarchyInspectorModel::hoveredChanged,
                        &HierarchyInspectorModel::contentChanged, &HierarchyInspectorModel::spacingChanged,
                        &HierarchyInspectorModel::levelsChanged, &HierarchyInspectorModel::optionsChanged,
                        &HierarchyInspectorModel::layoutChanged, &HierarchyInspectorModel::linesChanged,
                        &HierarchyInspectorModel::highlightedConstraintChanged})
        connect(model_, signal, this, again);
    updateScene();
}

FocusChip* CanvasPane::focusChip() const {
    return chip_;
}

HierarchyCanvas CanvasPane::canvas() const {
    HierarchyCanvas canvas;
    canvas.snapshot = &model_->snapshot();
    canvas.layout = model_->layout();
    canvas.content = model_->content();
    canvas.spacing = model_->spacing();
    canvas.levels = LevelRange{model_->levels().lower, model_->levels().upper};
    canvas.selection = model_->selection();
    canvas.hovered = model_->hovered();
    canvas.lines = model_->lines();
    canvas.highlightedLine = model_->highlightedConstraint();
    canvas.focus = model_->options().focus;
    canvas.controller = &model_->controller();
    // Written only when they change, so an unchanged value tells nobody.
    QPointer<HierarchyInspectorModel> model = model_;
    canvas.onSelect = [model](std::optional<std::int64_t> id) {
        if (model && model->selection() != id) model->setSelection(id);
    };
    canvas.onHover = [model](std::optional<std::int64_t> id) {
        if (model && model->hovered() != id) model->setHovered(id);
    };
    canvas.onFocus = [model](std::int64_t id) {
        if (model) model->focus(id);
    };
    canvas.onStep = [model](HierarchyStep step) {
        if (model) model->step(step);
    };
    canvas.onEscape = [model] {
        if (model) model->showAllViews();
    };
    QPointer<HierarchySceneView> scene = scene_;
    canvas.menu = [model, scene](std::int64_t id) -> QMenu* {
        return model ? model->menu(id, scene) : nullptr;
    };
    return canvas;
}

void CanvasPane::scheduleUpdate() {
    // One update for the run of changes one operation of the model makes.
    if (updateAsked_) return;
    updateAsked_ = true;
    QTimer::singleShot(0, this, [this] {
        updateAsked_ = false;
        updateScene();
    });
}

void CanvasPane::updateScene() {
    canvas().apply(*scene_);
    refreshOverlays();
}

void CanvasPane::refreshOverlays() {
    const auto& snapshot = model_->snapshot();
    const auto notes = snapshot.localizedNotes();
    const bool showsNote = !notes.empty() && !noteDismissed_;
    const QString noteText = showsNote ? paneQ(notes.front()) : QString();
    if (note_ && (!showsNote || note_->textLabel()->text() != noteText)) {
        note_->hide();
        note_->deleteLater();
        note_ = nullptr;
    }
    if (showsNote && !note_) {
        note_ = new NoteBanner(
            noteText, paneQ(snapshot.tip.value_or(std::string())),
            [this] {
                noteDismissed_ = true;
                refreshOverlays();
            },
            this);
        note_->installEventFilter(this);
        note_->show();
    }
    const auto selection = model_->selection();
    const bool showsPath = selection && snapshot.node(*selection);
    if (path_ && (!showsPath || path_->id() != *selection)) {
        path_->hide();
        path_->deleteLater();
        path_ = nullptr;
    }
    if (showsPath && !path_) {
        path_ = new PathBar(model_, *selection, this);
        path_->show();
    }
    // The focus chip names the focused view; its button shows all again.
    const auto focus = model_->options().focus;
    const ViewNode* focused = focus ? snapshot.node(*focus) : nullptr;
    const QString focusName = focused ? paneQ(ViewNode::shortName(focused->className)) : QString();
    if (chip_ && (!focused || chip_->property("focusName").toString() != focusName)) {
        chip_->hide();
        chip_->deleteLater();
        chip_ = nullptr;
    }
    if (focused && !chip_) {
        QPointer<HierarchyInspectorModel> model = model_;
        chip_ = new FocusChip(
            focusName,
            [model] {
                if (model) model->showAllViews();
            },
            bottom_);
        chip_->setProperty("focusName", focusName);
        static_cast<QVBoxLayout*>(bottom_->layout())->insertWidget(0, chip_, 0, Qt::AlignHCenter);
        chip_->show();
    }
    layOut();
}

bool CanvasPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() && watched->parent() == this) {
        QPointer<CanvasPane> self = this;
        QTimer::singleShot(0, this, [self] {
            if (self) self->layOut();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void CanvasPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void CanvasPane::layOut() {
    const int w = width();
    const int h = height();
    scene_->setGeometry(rect());
    scene_->lower();
    const int room = std::max(0, w - 32);
    int top = 12;
    if (note_) {
        const int width = std::min(room, NoteBanner::maximumBannerWidth);
        const int height =
            note_->hasHeightForWidth() ? note_->heightForWidth(width) : note_->sizeHint().height();
        note_->setGeometry((w - width) / 2, top, width, height);
        note_->raise();
        top += height + 8;
    }
    if (path_) {
        const int width = std::min(room, path_->sizeHint().width());
        path_->setGeometry((w - width) / 2, top, width, PathBar::barHeight);
        path_->raise();
    }
    if (bottom_) {
        const QSize size = bottom_->sizeHint();
        const int width = std::min(std::max(0, w - 24), size.width());
        bottom_->setGeometry((w - width) / 2, h - 14 - size.height(), width, size.height());
        bottom_->raise();
    }
}

}  // namespace tolvane
