/*
 * Builds the popover once, in the constructor, from the kind and running state it is given;
 * afterwards just the category lines change. fillCategories() renews them when the model's slim
 * states or the simulator list change. The button runs switchKind(), which copies what it needs,
 * closes the popover and hands the restart to the model's jobs.
 */
#include "sidebar/SlimSimulatorPopover.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/SimulatorRestartService.h"
#include "common/Theme.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/SlimSimulatorChoice.h"

namespace tolvane {

namespace {

// Wraps the text to the popover's width and keeps the label from being stretched in height.
QLabel* popoverText(const QString& text, QWidget* parent, bool secondary = true) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (secondary) Theme::setForeground(label, Theme::Color::secondary);
    return label;
}

}  // namespace

// slim and running stay as given for the popover's whole life. The button's title and its action
// both use them, so the two agree.
SlimSimulatorPopover::SlimSimulatorPopover(std::shared_ptr<AppModel> model, Shown shown,
                                           std::function<void()> done, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      simulator_(std::move(shown.simulator)),
      slim_(shown.slim),
      running_(shown.running),
      done_(std::move(done)) {
    setObjectName(QStringLiteral("slimSimulatorPopover"));
    setFixedWidth(320);
    setFont(Theme::font(Theme::TextStyle::callout));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    title_ = popoverText(slim_ ? tr("Slim Simulator") : tr("Full Simulator"), this, false);
    title_->setFont(Theme::font(Theme::TextStyle::headline));
    column->addWidget(title_);
    explanation_ = popoverText(
        slim_ ? tr("Started without background services most testing doesn't need, for about 40% less memory and CPU.")
              : tr("Every background service runs, as when Xcode starts it."),
        this);
    column->addWidget(explanation_);

    // For a full simulator the category widgets and the note stay null and no watch is set, so
    // fillCategories() runs only where there is a column to fill.
    if (slim_) {
        categories_ = new QWidget(this);
        categoryColumn_ = new QVBoxLayout(categories_);
        categoryColumn_->setContentsMargins(0, 0, 0, 0);
        categoryColumn_->setSpacing(3);
        // The heading must stay the first item of the column: reading and clearing the lines both
        // start at index 1.
        offHeading_ = new QLabel(tr("Off"), categories_);
        offHeading_->setFont(Theme::font(Theme::TextStyle::subheadline, QFont::DemiBold));
        categoryColumn_->addWidget(offHeading_);
        column->addWidget(categories_);
        fillCategories();
        // What is off follows the state read from the simulator and the
        // pairs the simulator list holds.
        watch_.on(model_->simulatorSlimStates().changed(), [this] { fillCategories(); });
        watch_.on(model_->registry()->simulatorListChanged(), [this] { fillCategories(); });
        note_ = popoverText(
            tr("Push notifications, in-app purchases, universal links and the photo picker still work."), this);
        column->addWidget(note_);
    }
    if (const auto why = SlimSimulatorChoice::fullReason(simulator_, slim_)) {
        reason_ = popoverText(QString::fromStdString(*why), this);
        column->addWidget(reason_);
    }
    if (SlimSimulatorChoice::offersSwitch(simulator_, slim_)) {
        switch_ = new QPushButton(QString::fromStdString(SlimSimulatorChoice::switchTitle(running_, slim_)), this);
        switch_->setObjectName(QStringLiteral("switchKind"));
        switch_->setDefault(true);
        connect(switch_, &QPushButton::clicked, this, [this] { switchKind(); });
        column->addWidget(switch_, 0, Qt::AlignLeading);
        footer_ = popoverText(tr("Every simulator's default: Settings › General › Slim Simulators."), this);
        footer_->setFont(Theme::font(Theme::TextStyle::caption));
        column->addWidget(footer_);
    }
}

// Reads the lines back from the labels, so no second list has to be kept in step. A full simulator
// has no column and gives an empty list.
QStringList SlimSimulatorPopover::categoryLines() const {
    QStringList lines;
    if (!categoryColumn_) return lines;
    for (int i = 1; i < categoryColumn_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(categoryColumn_->itemAt(i)->widget())) lines << label->text();
    return lines;
}

void SlimSimulatorPopover::fillCategories() {
    QStringList names;
    for (const auto& name : SlimSimulatorChoice::categoryNames(model_->simulatorSlimStates().get(),
                                                               *model_->registry(), simulator_, running_))
        names << QStringLiteral("• ") + QString::fromStdString(name);
    // The bullets are part of both lists, so they compare directly. Equal lists leave the labels
    // alone.
    if (names == categoryLines()) return;
    while (categoryColumn_->count() > 1) {
        // takeAt() hands over the layout item but doesn't delete its widget, so both are deleted
        // here. The next line moves up to index 1 each time: with three lines the count goes 4, 3,
        // 2, 1.
        auto* item = categoryColumn_->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const auto& line : names) {
        auto* label = new QLabel(line, categories_);
        label->setObjectName(line);
        categoryColumn_->addWidget(label);
    }
}

void SlimSimulatorPopover::switchKind() {
    // Taken before the popover closes: closing may delete it.
    const std::string udid = simulator_.udid.text();
    // A slim simulator gives false and a full one true, matching the title taken below.
    const bool target = !slim_;
    const std::string title = SlimSimulatorChoice::switchTitle(running_, slim_);
    // This strong copy keeps the model usable after done(), when the member may be gone. The job
    // gets the weak one, so it doesn't prolong the model's life.
    const std::shared_ptr<AppModel> model = model_;
    std::weak_ptr<AppModel> weak = model_;
    // Called through a copy, so the function isn't destroyed while it runs if the popover goes.
    if (auto done = done_) done();
    // The model's job outlives the popover; a failure is logged and shown
    // in the simulator error under the button's title.
    model->deviceJobs().run(std::nullopt, title, [weak, udid, target] {
        if (auto model = weak.lock()) model->simulatorRestart().restart(udid, target);
    });
}

}  // namespace tolvane
