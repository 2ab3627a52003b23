/*
 * Lists the creation jobs as rows that are reused from one change to the next. The creator's
 * changed signal runs refresh, which matches rows to jobs by id, makes or deletes widgets where
 * they differ, and has fill write each job's present values. Clicks go the other way: they call
 * the creator, and the rows are not touched until the job list reports a change. Handlers look the
 * job up by id when clicked, since a row outlives the job value it was made from.
 */
#include "sidebar/DownloadsList.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/EmulatorCreationService.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "sidebar/CancelDownloadConfirmation.h"
#include "sidebar/EmulatorJobTexts.h"

namespace tolvane {

namespace {

using ListJobCase = AndroidEmulatorCreator::Job::State::Case;

// Returns a copy, so callers can loop over it while their calls to the creator change the real
// list. Without a creator there are no jobs.
std::vector<AndroidEmulatorCreator::Job> jobsOf(const EmulatorCreationService& creation) {
    const auto& creator = creation.creator;
    if (!creator) return {};
    return creator->jobs().get();
}

}  // namespace

DownloadsList::DownloadsList(std::shared_ptr<EmulatorCreationService> creation,
                             std::function<void(const std::string&)> select, QWidget* parent)
    : QFrame(parent), creation_(std::move(creation)), select_(std::move(select)) {
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Downloads"), this);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    bulk_ = new QPushButton(this);
    bulk_->setFlat(true);
    bulk_->setCursor(Qt::PointingHandCursor);
    Theme::setForeground(bulk_, Theme::Color::accent);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(bulk_);
    column->addLayout(header);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(10);
    column->addLayout(rowsLayout_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    summary_ = new QLabel(this);
    summary_->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    Theme::setForeground(summary_, Theme::Color::secondary);
    column->addWidget(summary_);

    connect(bulk_, &QPushButton::clicked, this, [this] {
        // The creator is checked on each click, as the button itself doesn't depend on one.
        if (!creation_->creator) return;
        // The action is worked out again from the jobs as they are now, by the same bulkAction
        // that chose the button's text.
        const auto jobs = jobsOf(*creation_);
        // Pausing asks every job (the creator passes over those not
        // downloading); resuming only the paused ones, so failures stay.
        if (EmulatorJobTexts::bulkAction(jobs) == EmulatorJobTexts::BulkAction::pauseAll) {
            for (const auto& job : jobs) creation_->creator->pause(job.id);
        } else {
            for (const auto& job : jobs)
                if (job.isPaused()) creation_->creator->resume(job.id);
        }
    });
    // The subscription is made once, here, with the creator present when the list is built. The
    // const_cast is only for attaching to the signal; the jobs are not written through it.
    if (const auto& creator = creation_->creator) {
        auto& jobs = const_cast<Observable<std::vector<AndroidEmulatorCreator::Job>>&>(creator->jobs());
        watch_.on(jobs.changed, [this] { refresh(); });
    }
    // Comes last, because it fills bulk_, rowsLayout_ and summary_, which must exist by then.
    refresh();
}

// Builds the widgets and connections of one row but none of its job's values; fill adds those.
// Everything is a child of row.widget, so deleting that one widget removes the whole row and its
// connections.
DownloadsList::Row DownloadsList::makeRow(const AndroidEmulatorCreator::Job& job) {
    Row row{job.id, new QWidget(this), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* top = new QHBoxLayout;
    row.name = new QPushButton(row.widget);
    row.name->setFlat(true);
    row.name->setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
    row.name->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
    row.image = new QLabel(row.widget);
    row.image->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(row.image, Theme::Color::secondary);
    top->addWidget(row.name);
    top->addStretch(1);
    top->addWidget(row.image);
    texts->addLayout(top);
    row.bar = new QProgressBar(row.widget);
    // QProgressBar counts in whole numbers, so the fraction is scaled by 1000 for steps finer than
    // a percent: 0.4567 becomes 456.
    row.bar->setRange(0, 1000);
    row.bar->setTextVisible(false);
    row.bar->setMaximumHeight(6);
    texts->addWidget(row.bar);
    row.line = new QLabel(row.widget);
    row.line->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    row.line->setWordWrap(true);
    // Leaves room for two wrapped lines and 2 px. It is measured from the label's font, so the
    // font has to be set first.
    row.line->setMaximumHeight(2 * row.line->fontMetrics().lineSpacing() + 2);
    texts->addWidget(row.line);
    layout->addLayout(texts, 1);
    row.state = new QToolButton(row.widget);
    row.state->setAutoRaise(true);
    row.state->setIconSize(QSize(20, 20));
    row.stop = new QToolButton(row.widget);
    row.stop->setAutoRaise(true);
    row.stop->setIconSize(QSize(20, 20));
    row.stop->setIcon(Icons::symbol("xmark.circle"));
    row.stop->setToolTip(tr("Cancel Download"));
    layout->addWidget(row.state);
    layout->addWidget(row.stop);

    // The lambdas outlive the job reference, so they capture their own copy of the id.
    const std::string id = job.id;
    connect(row.name, &QPushButton::clicked, this, [this, id] { select_(id); });
    connect(row.state, &QToolButton::clicked, this, [this, id] {
        const auto& creator = creation_->creator;
        auto now = creator ? creator->job(id) : std::nullopt;
        // The job may have left the creator's list since the row was drawn.
        if (!now) return;
        // Anything not downloading is resumed, which covers both paused and failed jobs. An
        // installing job doesn't get here, because fill disables the button.
        if (now->state.kind == ListJobCase::downloading)
            creator->pause(id);
        else
            creator->resume(id);
    });
    connect(row.stop, &QToolButton::clicked, this, [this, id] {
        const auto& creator = creation_->creator;
        if (auto now = creator ? creator->job(id) : std::nullopt)
            CancelDownloadConfirmation::present(this, creation_, *now);
    });
    return row;
}

// Sets everything that can change during a job, so a reused row keeps nothing from its previous
// state.
void DownloadsList::fill(Row& row, const AndroidEmulatorCreator::Job& job) {
    const bool failed = job.state.kind == ListJobCase::failed;
    const bool installing = job.state.kind == ListJobCase::installing;
    row.name->setText(QString::fromStdString(job.name()));
    row.image->setText(QString::fromStdString(EmulatorJobTexts::imageText(job)));
    row.bar->setValue(static_cast<int>(job.fraction() * 1000));
    // The empty style sheet takes the grey off again after a resume.
    row.bar->setStyleSheet(job.isPaused() ? QStringLiteral("QProgressBar::chunk { background: gray; }") : QString());
    row.line->setText(QString::fromStdString(EmulatorJobTexts::listLine(job)));
    Theme::setForeground(row.line, failed ? Theme::Color::orange : Theme::Color::secondary);
    if (failed) {
        row.state->setIcon(Icons::symbol("arrow.clockwise.circle"));
        row.state->setToolTip(tr("Try Again"));
    } else if (job.isPaused()) {
        row.state->setIcon(Icons::symbol("arrow.down.circle"));
        row.state->setToolTip(tr("Resume"));
    } else {
        // Installing also lands here and shows the pause icon, disabled below.
        row.state->setIcon(Icons::symbol("pause.circle"));
        row.state->setToolTip(tr("Pause"));
    }
    row.state->setEnabled(!installing);
    row.stop->setEnabled(!installing);
}

// Rows A, B, C with jobs B, D: B moves to next, D is made, and A and C stay behind in rows_ to be
// deleted.
void DownloadsList::refresh() {
    const auto jobs = jobsOf(*creation_);
    // Rows of jobs that left go; rows of new jobs come in the creator's order.
    std::vector<Row> next;
    for (const auto& job : jobs) {
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.id == job.id; });
        if (found != rows_.end()) {
            // Copied before the erase, which invalidates found. The copy holds the same widget
            // pointers, so the widgets themselves live on.
            next.push_back(*found);
            rows_.erase(found);
        } else {
            next.push_back(makeRow(job));
        }
    }
    // Deleting a widget also takes it out of rowsLayout_.
    for (auto& gone : rows_) delete gone.widget;
    rows_ = std::move(next);
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        // next was built in job order, so row and job share an index. Taking each widget out and
        // putting it back at that index makes the layout follow the same order; for a new row the
        // removal does nothing.
        rowsLayout_->removeWidget(rows_[index].widget);
        rowsLayout_->insertWidget(static_cast<int>(index), rows_[index].widget);
        fill(rows_[index], jobs[index]);
    }
    switch (EmulatorJobTexts::bulkAction(jobs)) {
        case EmulatorJobTexts::BulkAction::pauseAll:
            bulk_->setText(tr("Pause All"));
            bulk_->show();
            break;
        case EmulatorJobTexts::BulkAction::resumeAll:
            bulk_->setText(tr("Resume All"));
            bulk_->show();
            break;
        case EmulatorJobTexts::BulkAction::none:
            bulk_->hide();
            break;
    }
    summary_->setText(QString::fromStdString(EmulatorJobTexts::summaryText(jobs)));
    // As a popup the list is its own window, with no outer layout to resize it when rows come or
    // go. The width is fixed, so only the height changes.
    adjustSize();
}

}  // namespace tolvane
