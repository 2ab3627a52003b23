/*
 * Shows the overall progress of the creation jobs and toggles the popup that lists them. watchJobs
 * subscribes to the creator's job list; each change runs refresh and then emits jobsChanged, so
 * listeners find the ring and tooltip up to date. list_ is the one record of an open popup, so it
 * also follows closes that didn't come through setShowsList.
 */
#include "sidebar/DownloadsButton.h"

#include <QtWidgets/QLabel>

#include "appmodel/EmulatorCreationService.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "sidebar/DownloadRing.h"
#include "sidebar/DownloadsList.h"
#include "sidebar/EmulatorJobTexts.h"

namespace tolvane {

DownloadsButton::DownloadsButton(std::shared_ptr<EmulatorCreationService> creation,
                                 std::function<void(const std::string&)> select, QWidget* parent)
    : QToolButton(parent), creation_(std::move(creation)), select_(std::move(select)) {
    setAutoRaise(true);
    setFixedSize(28, 28);
    ring_ = new DownloadRing(0, false, 1.8, this);
    ring_->setGeometry(5, 5, 17, 17);
    auto* arrow = new QLabel(ring_);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow->setPixmap(Icons::symbol("arrow.down", Theme::color(Theme::Color::primary)).pixmap(9, 9));
    // 4 + 9 + 4 makes the ring's 17 px, which centres the arrow.
    arrow->setGeometry(4, 4, 9, 9);
    connect(this, &QToolButton::clicked, this, [this] { setShowsList(!showsList()); });
    watchJobs();
}

// May be called again: without a creator it just refreshes, and watching_ keeps later calls from
// subscribing twice.
void DownloadsButton::watchJobs() {
    // The model makes its creator when it starts, which may be after this.
    if (const auto& creator = creation_->creator; !watching_ && creator) {
        watching_ = true;
        auto& jobs = const_cast<Observable<std::vector<AndroidEmulatorCreator::Job>>&>(creator->jobs());
        watch_.on(jobs.changed, [this] {
            refresh();
            Q_EMIT jobsChanged();
        });
    }
    refresh();
}

void DownloadsButton::setShowsList(bool shows) {
    if (shows == showsList()) return;
    if (!shows) {
        list_->close();
        return;
    }
    auto* list = new DownloadsList(creation_, select_, this);
    list->setWindowFlag(Qt::Popup);
    // Closing deletes the popup, which empties the QPointer list_; showsList() turns false only
    // then.
    list->setAttribute(Qt::WA_DeleteOnClose);
    list_ = list;
    list->adjustSize();
    // Needs the width settled by adjustSize: under a 28 px button, a 360 px list starts at 14 -
    // 180 = -166.
    list->move(mapToGlobal(QPoint(width() / 2 - list->width() / 2, height())));
    list->show();
}

void DownloadsButton::refresh() {
    const auto& creator = creation_->creator;
    const auto jobs = creator ? creator->jobs().get() : std::vector<AndroidEmulatorCreator::Job>{};
    ring_->setFraction(EmulatorJobTexts::overallFraction(jobs));
    setToolTip(QString::fromStdString(EmulatorJobTexts::buttonHelp(jobs.size())));
    setAccessibleName(tr("Downloads, %1 in progress").arg(jobs.size()));
}

DownloadsList* DownloadsButton::list() const { return list_; }

}  // namespace tolvane
