/*
 * Shows whether a simulator is slim or full and opens a popup about it. A change in the model or
 * the simulator list runs refresh(), which updates the stored simulator, works out the kind and
 * then sets the text, tooltip and button from it. setShowsInfo() opens and closes the popup, and
 * showsInfo_ is kept in step when the popup closes by itself.
 */
#include "sidebar/SimulatorVersionRow.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/SlimSimulatorPopover.h"

namespace tolvane {

SimulatorVersionRow::SimulatorVersionRow(std::shared_ptr<AppModel> model, SimulatorInfo simulator, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), simulator_(std::move(simulator)) {
    setObjectName(QStringLiteral("simulatorVersionRow"));
    label_ = new QLabel(tr("Version"), this);
    Theme::setForeground(label_, Theme::Color::secondary);
    kindText_ = new QLabel(this);
    kindText_->setObjectName(QStringLiteral("kind"));
    info_ = new QToolButton(this);
    info_->setObjectName(QStringLiteral("info"));
    info_->setAutoRaise(true);
    info_->setIcon(Icons::symbol("info.circle"));
    info_->setAccessibleName(tr("About slim simulators"));
    connect(info_, &QToolButton::clicked, this, [this] { setShowsInfo(!showsInfo_); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_);
    row->addStretch(1);
    auto* content = new QHBoxLayout;
    content->setSpacing(4);
    content->addWidget(kindText_, 0, Qt::AlignVCenter);
    content->addWidget(info_, 0, Qt::AlignVCenter);
    row->addLayout(content);

    // The kind depends on several sources that can change separately, so they share one callback
    // that works everything out again.
    auto again = [this] { refresh(); };
    watch_.on(model_->simulatorSlimStates().changed(), again);
    watch_.on(model_->simulatorStartsSlim().changed(), again);
    watch_.on(model_->slimSimulators().changed(), again);
    watch_.on(model_->registry()->simulatorListChanged(), again);
    refresh();
}

// The popup is a child, so it would be deleted after this class's members are gone, and its
// destroyed signal would run a lambda that still reads popup_ and showsInfo_.
SimulatorVersionRow::~SimulatorVersionRow() {
    // The popup goes with the row, and tells it nothing on the way.
    if (popup_) QObject::disconnect(popup_, nullptr, this, nullptr);
}

void SimulatorVersionRow::refresh() {
    // The stored simulator is replaced before the kind is worked out, since its booted state
    // decides which source counts. With no match the last known one stays.
    for (const auto& listed : model_->registry()->simulatorList().simulators)
        if (listed.udid.text() == simulator_.udid.text()) simulator_ = listed;
    kind_ = SlimSimulatorChoice::kind(model_->simulatorSlimStates().get(), simulator_,
                                      model_->startsSlim(simulator_));
    kindText_->setText(QString::fromStdString(SlimSimulatorChoice::kindText(kind_)));
    info_->setToolTip(QString::fromStdString(SlimSimulatorChoice::infoHelp(kind_)));
    info_->setEnabled(kind_ != SlimSimulatorChoice::Kind::checking);
    // While checking the popover has nothing to say.
    if (kind_ == SlimSimulatorChoice::Kind::checking) setShowsInfo(false);
}

void SimulatorVersionRow::setShowsInfo(bool shows) {
    if (shows && kind_ == SlimSimulatorChoice::Kind::checking) shows = false;
    // Ends calls that change nothing, such as refresh() closing a popup that isn't open, without a
    // signal.
    if (shows == showsInfo_) return;
    showsInfo_ = shows;
    if (shows) {
        auto* popup = new QWidget(this, Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setObjectName(QStringLiteral("slimSimulatorPopup"));
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(0, 0, 0, 0);
        QPointer<SimulatorVersionRow> row = this;
        popover_ = new SlimSimulatorPopover(
            model_,
            {simulator_, kind_ == SlimSimulatorChoice::Kind::slim,
             simulator_.state == SimulatorState::booted},
            [row] {
                if (row) row->setShowsInfo(false);
            },
            popup);
        layout->addWidget(popover_);
        popup_ = popup;
        // Clicking outside closes it, which turns showsInfo off.
        connect(popup, &QObject::destroyed, this, [this, popup] {
            // popup_ is already null when the current popup is destroyed. If it points to another
            // one, a new popup was opened before the old was deleted, and the old one's end must
            // not turn showsInfo off.
            if (popup_ && popup_ != popup) return;
            if (showsInfo_) {
                showsInfo_ = false;
                Q_EMIT showsInfoChanged(false);
            }
        });
        // Sized first because the height is needed to centre it: with the button's middle at y 300
        // and a height of 200, the top goes to 200.
        popup->adjustSize();
        // Its arrow on the leading edge: it stands beside the button.
        const QPoint at = info_->mapToGlobal(QPoint(info_->width() + 4, info_->height() / 2));
        popup->move(at.x(), at.y() - popup->height() / 2);
        popup->show();
    } else if (popup_) {
        // showsInfo_ is already false here, so the destroyed handler stays silent and the change
        // is signalled once, below.
        popup_->close();
    }
    Q_EMIT showsInfoChanged(showsInfo_);
}

SlimSimulatorPopover* SimulatorVersionRow::popover() const { return popover_; }

}  // namespace tolvane
