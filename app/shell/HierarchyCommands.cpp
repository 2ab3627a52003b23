/*
 * Builds the Hierarchy menu and keeps it in step with the inspector model found in the focused
 * values. Every item goes through add(), whose handler looks the model up when the item is chosen
 * and does nothing without one. refresh() runs when the menu opens, when the focused values change
 * and when the followed model signals a change. The state flows one way: handlers change the
 * model, and refresh() reads it back to set which items are enabled and checked.
 */
#include "shell/HierarchyCommands.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <numbers>

#include "common/CommandKeys.h"
#include "common/FocusedValues.h"
#include "hierarchy/CanvasContent.h"
#include "hierarchy/HierarchyModel.h"

namespace tolvane {

namespace {

constexpr double turnStep = std::numbers::pi / 12;  // 15 degrees
constexpr double tiltStep = std::numbers::pi / 18;  // 10 degrees

QString menuQ(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Gives null when no inspector is published, and callers test for that. The static cast checks
// nothing, so the type rests on the publisher.
std::shared_ptr<HierarchyInspectorModel> HierarchyCommands::inspector() const {
    // Only the inspector window publishes this value.
    return std::static_pointer_cast<HierarchyInspectorModel>(
        menuValues(QObject::parent()).hierarchyInspector);
}

// One step is a ninth of the upper end and never passes it: with an upper end of 90, 30 goes to 40
// and 85 stops at 90.
double HierarchyCommands::moreSpacing(double spacing, double upper) {
    return std::min(spacing + upper / 9, upper);
}

// The same step downwards, stopping at zero: with an upper end of 90, 4 goes to 0.
double HierarchyCommands::lessSpacing(double spacing, double upper) {
    return std::max(spacing - upper / 9, 0.0);
}

// The action joins the group that `group_` points to at that moment, so this may be called only
// while the constructor has one set; it is null afterwards.
QAction* HierarchyCommands::add(const QString& title, std::function<void(HierarchyInspectorModel&)> run) {
    auto* action = menu_->addAction(title);
    // Read again when it runs: the window may show another snapshot since
    // the menu was drawn.
    connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
        if (auto model = inspector()) run(*model);
    });
    group_->push_back(action);
    return action;
}

HierarchyCommands::HierarchyCommands(QObject* parent) : QObject(parent) {
    menu_ = new QMenu(tr("H&ierarchy"));
    group_ = &viewGroup_;
    for (const auto content : allCanvasContents) {
        auto* toggle = add(menuQ(canvasContentMenuTitle(content)), [content](HierarchyInspectorModel& model) {
            // Turning the current mode's toggle off changes nothing: the
            // three act as one choice.
            if (model.content() != content) model.setContent(content);
        });
        // Qt flips a checkable action before it signals. Choosing the mode that is on unchecks it,
        // the handler from add() finds nothing to change, and the refresh() connected after it
        // puts the mark back from the model.
        toggle->setCheckable(true);
        // A toggle chosen while on stays on.
        connect(toggle, &QAction::triggered, this, &HierarchyCommands::refresh);
        // Kept in the order of allCanvasContents, because refresh() pairs the two by index.
        contents_.push_back(toggle);
    }
    menu_->addSeparator();
    frontView_ = add(tr("Front View (2D)"), [](HierarchyInspectorModel& model) {
        model.setIs3D(false);
        model.controller().resetCamera(false);
    });
    frontView_->setShortcut(frontViewKey());
    layers_ = add(tr("Layers (3D)"), [](HierarchyInspectorModel& model) {
        model.setIs3D(true);
        model.controller().resetCamera(true);
    });
    layers_->setShortcut(layersKey());
    struct Turn {
        const char* title;
        double yaw, pitch;
        Qt::Key key;
    };
    for (const Turn turn :
         {Turn{"Turn Left", -turnStep, 0, Qt::Key_Left}, Turn{"Turn Right", turnStep, 0, Qt::Key_Right},
          Turn{"Tilt Up", 0, -tiltStep, Qt::Key_Up}, Turn{"Tilt Down", 0, tiltStep, Qt::Key_Down}}) {
        auto* action =
            add(tr(turn.title), [yaw = turn.yaw, pitch = turn.pitch](HierarchyInspectorModel& model) {
                model.controller().turn(yaw, pitch);
            });
        action->setShortcut(turnKey(turn.key));
    }
    menu_->addSeparator();
    // The zoom factors are reciprocals, 1.25 × 0.8 = 1, so a step out undoes a step in.
    add(tr("Zoom In"), [](HierarchyInspectorModel& model) { model.controller().zoom(1.25); });
    add(tr("Zoom Out"), [](HierarchyInspectorModel& model) { model.controller().zoom(0.8); });
    add(tr("Zoom to Fit"), [](HierarchyInspectorModel& model) { model.controller().zoomToFit(); });
    zoomToSelection_ = add(tr("Zoom to Selection"),
                           [](HierarchyInspectorModel& model) { model.controller().zoomToSelection(); });
    moreSpace_ = add(tr("More Space Between Layers"), [](HierarchyInspectorModel& model) {
        model.setSpacing(moreSpacing(model.spacing(), model.spacingRange().upper));
    });
    moreSpace_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    lessSpace_ = add(tr("Less Space Between Layers"), [](HierarchyInspectorModel& model) {
        model.setSpacing(lessSpacing(model.spacing(), model.spacingRange().upper));
    });
    lessSpace_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    menu_->addSeparator();
    // The lambda reads the member through `this` because the action doesn't exist yet when the
    // lambda is made. By the time it runs, Qt has already flipped the mark to the wanted value.
    showConstraints_ = add(tr("Show Constraints"), [this](HierarchyInspectorModel& model) {
        model.setShowConstraints(showConstraints_->isChecked());
    });
    showConstraints_->setCheckable(true);
    showClipped_ = add(tr("Show Clipped Content"), [this](HierarchyInspectorModel& model) {
        model.setShowClippedContent(showClipped_->isChecked());
    });
    showClipped_->setCheckable(true);
    showHidden_ = add(tr("Show Hidden Views"), [this](HierarchyInspectorModel& model) {
        model.setShowHiddenViews(showHidden_->isChecked());
    });
    showHidden_->setCheckable(true);

    menu_->addSeparator();
    group_ = &selectionGroup_;
    struct Step {
        const char* title;
        HierarchyStep step;
        Qt::Key key;
    };
    for (const Step step : {Step{"Select Parent", HierarchyStep::parent, Qt::Key_Up},
                            Step{"Select First Child", HierarchyStep::firstChild, Qt::Key_Down},
                            Step{"Select Previous Sibling", HierarchyStep::previousSibling, Qt::Key_Left},
                            Step{"Select Next Sibling", HierarchyStep::nextSibling, Qt::Key_Right}}) {
        auto* action =
            add(tr(step.title), [to = step.step](HierarchyInspectorModel& model) { model.step(to); });
        action->setShortcut(selectStepKey(step.key));
    }
    // Goes to the first issue after the selected id and wraps round at the end; upper_bound needs
    // the list in ascending order. With issues 4, 9 and 15, a selection of 9 goes to 15, 6 goes to
    // 9, and 15 goes back to 4. Without a selection, -1 comes before them and gives 4.
    nextIssue_ = add(tr("Select Next Layout Issue"), [](HierarchyInspectorModel& model) {
        const auto list = model.snapshot().ambiguousNodes();
        if (list.empty()) return;
        const std::int64_t current = model.selection().value_or(-1);
        const auto next = std::upper_bound(list.begin(), list.end(), current);
        model.setSelection(next != list.end() ? *next : list.front());
    });
    nextIssue_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Apostrophe));
    menu_->addSeparator();
    focus_ = add(tr("Focus on Selection"), [](HierarchyInspectorModel& model) {
        if (const auto selected = model.selection()) model.focus(*selected);
    });
    // Ctrl+Alt+F opens the file manager on Xfce.
    focus_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    showAll_ = add(tr("Show All Views"), [](HierarchyInspectorModel& model) { model.showAllViews(); });
    showAll_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_F));
    hide_ = add(tr("Hide Selection"), [](HierarchyInspectorModel& model) {
        if (const auto selected = model.selection()) model.hide(*selected);
    });
    showHiddenHere_ =
        add(tr("Show Views Hidden Here"), [](HierarchyInspectorModel& model) { model.setHidden({}); });
    group_ = nullptr;

    connect(menu_, &QMenu::aboutToShow, this, &HierarchyCommands::refresh);
    // Refreshing on opening alone wouldn't do: Qt doesn't fire the shortcut of a disabled action,
    // so the enabled states matter while the menu is closed too.
    watch_.on(focusedValuesChanged(), [this] { refresh(); });
    refresh();
}

// The menu was made without a parent, so it is deleted here, and its actions go with it as its
// children.
HierarchyCommands::~HierarchyCommands() {
    for (const auto& connection : followedConnections_) disconnect(connection);
    delete menu_;
}

std::vector<QAction*> HierarchyCommands::items() const {
    std::vector<QAction*> all = viewGroup_;
    all.insert(all.end(), selectionGroup_.begin(), selectionGroup_.end());
    return all;
}

// refresh() calls this on each run, so it returns early for the model already followed; connecting
// again would run refresh() several times for one signal. A switch drops the old model's
// connections first, and null leaves none.
void HierarchyCommands::follow(const std::shared_ptr<HierarchyInspectorModel>& model) {
    if (followed_ == model.get()) return;
    for (const auto& connection : followedConnections_) disconnect(connection);
    followedConnections_.clear();
    followed_ = model.get();
    if (!model) return;
    for (auto signal : {&HierarchyInspectorModel::selectionChanged, &HierarchyInspectorModel::snapshotChanged,
                        &HierarchyInspectorModel::optionsChanged, &HierarchyInspectorModel::contentChanged,
                        &HierarchyInspectorModel::showConstraintsChanged})
        followedConnections_.push_back(connect(model.get(), signal, this, &HierarchyCommands::refresh));
}

void HierarchyCommands::refresh() {
    const auto model = inspector();
    follow(model);
    // Everything is enabled first and the lines further down narrow that by the model's state, so
    // the order matters.
    for (auto* action : items()) action->setEnabled(model != nullptr);
    if (!model) {
        for (auto* action : items())
            if (action->isCheckable()) action->setChecked(false);
        return;
    }
    // setChecked() doesn't emit triggered, so marks set from the model don't run the handlers that
    // write to it.
    for (std::size_t i = 0; i < contents_.size(); ++i)
        contents_[i]->setChecked(model->content() == allCanvasContents[i]);
    const bool selected = model->selection().has_value();
    zoomToSelection_->setEnabled(selected);
    showConstraints_->setEnabled(model->snapshot().source == ViewHierarchySnapshot::Source::views);
    showConstraints_->setChecked(model->showConstraints());
    showClipped_->setChecked(model->options().showClippedContent);
    showHidden_->setChecked(model->options().showHiddenViews);
    nextIssue_->setEnabled(!model->snapshot().ambiguousNodes().empty());
    focus_->setEnabled(selected);
    showAll_->setEnabled(model->options().focus.has_value());
    hide_->setEnabled(selected);
    showHiddenHere_->setEnabled(!model->options().hidden.empty());
}

}  // namespace tolvane
