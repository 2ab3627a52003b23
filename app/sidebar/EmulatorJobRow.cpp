#include "sidebar/EmulatorJobRow.h"

#include <QtGui/QEnterEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "sidebar/DownloadRing.h"
#include "sidebar/EmulatorJobTexts.h"
#include "sidebar/SimulatorDevicePicture.h"

namespace tolvane {

EmulatorJobRow::EmulatorJobRow(AndroidEmulatorCreator::Job job, bool isSelected, std::function<void()> onCancel,
                               QWidget* parent)
    : QWidget(parent), job_(std::move(job)), selected_(isSelected), onCancel_(std::move(onCancel)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);

    ring_ = new DownloadRing(job_.fraction(), EmulatorJobTexts::ringIsPaused(job_), 2.5, this);
    ring_->setFixedSize(32, 32);
    ring_->setContentsMargins(2, 2, 2, 2);
    // The small picture keeps its screen unlit: the emulator doesn't exist yet.
    auto* picture = new SimulatorDevicePicture(
        {.isIPad = EmulatorJobTexts::isTablet(job_), .isAndroid = true, .display = std::nullopt},
        SimulatorDevicePicture::Screen::lit, 15, ring_);
    picture->setOpacity(0.55);
    picture->move((32 - picture->width()) / 2, (32 - picture->height()) / 2);
    row->addWidget(ring_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Named by the user or by an agent's manage_emulator call: as text.
    name_ = new QLabel(this);
    OutsideText::plain(name_);
    Theme::setForeground(name_, Theme::Color::secondary);
    status_ = new QLabel(this);
    OutsideText::plain(status_);
    status_->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    texts->addWidget(name_);
    texts->addWidget(status_);
    row->addLayout(texts);
    row->addStretch(1);

    cancel_ = new QToolButton(this);
    cancel_->setAutoRaise(true);
    cancel_->setIcon(Icons::symbol("xmark.circle.fill", Theme::color(Theme::Color::secondary)));
    cancel_->setToolTip(tr("Cancel Download"));
    connect(cancel_, &QToolButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    row->addWidget(cancel_);
    refresh();
}

void EmulatorJobRow::setJob(AndroidEmulatorCreator::Job job) {
    job_ = std::move(job);
    refresh();
}

void EmulatorJobRow::setSelected(bool selected) {
    selected_ = selected;
    refresh();
}

void EmulatorJobRow::enterEvent(QEnterEvent*) {
    hovering_ = true;
    refresh();
}

void EmulatorJobRow::leaveEvent(QEvent*) {
    hovering_ = false;
    refresh();
}

void EmulatorJobRow::refresh() {
    using Case = AndroidEmulatorCreator::Job::State::Case;
    ring_->setFraction(job_.fraction());
    ring_->setPaused(EmulatorJobTexts::ringIsPaused(job_));
    const auto name = QString::fromStdString(job_.name());
    const auto status = QString::fromStdString(EmulatorJobTexts::statusText(job_));
    name_->setText(name);
    status_->setText(status);
    Theme::setForeground(status_, job_.state.kind == Case::failed ? Theme::Color::orange : Theme::Color::tertiary);
    cancel_->setAccessibleName(tr("Cancel downloading %1").arg(name));
    cancel_->setVisible((hovering_ || selected_) && job_.state.kind != Case::installing);
    setAccessibleName(name);
    setAccessibleDescription(status);
}

}  // namespace tolvane
