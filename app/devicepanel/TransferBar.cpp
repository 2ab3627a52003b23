#include "devicepanel/TransferBar.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/Theme.h"
#include "devicepanel/FileTransfer.h"

namespace tolvane {

TransferBar::TransferBar(std::shared_ptr<FileTransfer> transfer, QWidget* parent)
    : QWidget(parent), transfer_(std::move(transfer)) {
    setObjectName(QStringLiteral("transferBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);

    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);  // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(20, 6);
    row->addWidget(spinner, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    title_ = new QLabel(transfer_->title(), this);
    title_->setObjectName(QStringLiteral("transferTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(Theme::font(Theme::TextStyle::callout));
    title_->setWordWrap(false);
    texts->addWidget(title_);
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("transferProgress"));
    progress_->setTextFormat(Qt::PlainText);
    // The desktop's sans faces (DejaVu, Noto, Cantarell) draw digits of one
    // width already, so the counts don't jump as they grow.
    progress_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(progress_, Theme::Color::secondary);
    texts->addWidget(progress_);
    row->addLayout(texts);

    row->addStretch(1);

    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("transferCancel"));
    cancel_->setFont(Theme::font(Theme::TextStyle::callout));
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    connect(cancel_, &QPushButton::clicked, this, [this] { transfer_->cancel(); });

    connect(transfer_.get(), &FileTransfer::progressChanged, this, &TransferBar::showProgress);
    showProgress();
    redraws_ = 0;
}

void TransferBar::showProgress() {
    progress_->setText(transfer_->progressText());
    ++redraws_;
}

}  // namespace tolvane
