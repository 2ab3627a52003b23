/*
 * Shows one call's line and, only while unfolded, a line for each step of its batch. showsSteps_
 * holds the fold state; setShowsSteps() and setGroup() build step lines from group_ when they are
 * needed, and both end in refreshButton(), which brings the button up to date and folds a row that
 * has no steps left.
 */
#include "agent/ActivityRow.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QToolButton>

#include "agent/ActivityLine.h"
#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

constexpr int stepIndent = 20;

}  // namespace

QString ActivityRow::stepsButtonText(std::size_t steps, bool showing) {
    if (showing) return tr("Hide Steps");
    if (steps == 1) return tr("Show 1 Step");
    return tr("Show %1 Steps").arg(steps);
}

ActivityRow::ActivityRow(MCPActivityGroup group, QWidget* parent)
    : QWidget(parent), group_(std::move(group)) {
    setObjectName(QStringLiteral("activityRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    line_ = new ActivityLine(group_.call, group_.steps, std::nullopt, this);
    layout->addWidget(line_);

    stepsButton_ = new QToolButton(this);
    stepsButton_->setObjectName(QStringLiteral("activityStepsButton"));
    stepsButton_->setAutoRaise(true);
    stepsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    stepsButton_->setFont(Theme::font(Theme::TextStyle::caption));
    stepsButton_->setIconSize(QSize(8, 8));
    Theme::setForeground(stepsButton_, Theme::Color::secondary);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(stepIndent, 0, 0, 0);
    buttonRow->addWidget(stepsButton_);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    connect(stepsButton_, &QToolButton::clicked, this, [this] { setShowsSteps(!showsSteps_); });

    steps_ = new QWidget(this);
    steps_->setObjectName(QStringLiteral("activitySteps"));
    stepsLayout_ = new QVBoxLayout(steps_);
    stepsLayout_->setContentsMargins(stepIndent, 0, 0, 0);
    stepsLayout_->setSpacing(4);
    // Starts hidden to match showsSteps_; no step line exists until the first unfolding.
    steps_->hide();
    layout->addWidget(steps_);
    refreshButton();
}

void ActivityRow::setGroup(MCPActivityGroup group) {
    // Compared before the move below overwrites the old steps.
    const bool stepsChanged = group.steps != group_.steps;
    group_ = std::move(group);
    line_->setCall(group_.call, group_.steps);
    // A folded row can skip this, because unfolding builds the lines from the current group_
    // anyway.
    if (stepsChanged && showsSteps_) rebuildSteps();
    refreshButton();
}

void ActivityRow::setShowsSteps(bool shows) {
    if (shows == showsSteps_ || group_.steps.empty()) return;
    showsSteps_ = shows;
    if (shows) rebuildSteps();
    steps_->setVisible(shows);
    refreshButton();
}

std::vector<ActivityLine*> ActivityRow::stepLines() const {
    // Folding only hides the old lines, so without this test they would still be returned.
    if (!showsSteps_) return {};
    const auto lines = steps_->findChildren<ActivityLine*>(QString(), Qt::FindDirectChildrenOnly);
    return {lines.begin(), lines.end()};
}

void ActivityRow::rebuildSteps() {
    // takeAt() hands over the item, and deleting an item leaves its widget alive, so both are
    // deleted.
    while (auto* item = stepsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int count = static_cast<int>(group_.steps.size());
    for (int i = 0; i < count; ++i) {
        // Places count from 1: the steps of a batch of three get 1, 2 and 3, each with the count 3
        // and the batch call's tool.
        ActivityStepPlace place{i + 1, count, group_.call.tool};
        stepsLayout_->addWidget(
            new ActivityLine(group_.steps[static_cast<std::size_t>(i)], {}, place, steps_));
    }
}

void ActivityRow::refreshButton() {
    const bool hasSteps = !group_.steps.empty();
    stepsButton_->setVisible(hasSteps);
    if (!hasSteps) {
        steps_->hide();
        // Cleared along with the hiding, so that steps arriving later start folded.
        showsSteps_ = false;
        return;
    }
    stepsButton_->setText(stepsButtonText(group_.steps.size(), showsSteps_));
    stepsButton_->setIcon(
        Icons::symbol(showsSteps_ ? "chevron.down" : "chevron.right", Theme::color(Theme::Color::secondary)));
}

}  // namespace tolvane
