/*
 * Shows one attachment at a time in a window-modal dialog and steps through the list without
 * wrapping at either end. The constructor builds the widgets, finds the attachment to open on and
 * hands over to showAttachment; the two buttons arrive there too, by way of step. showAttachment
 * alone moves index_ once the dialog is open, and brings the title, name, picture and button
 * states into line with it, so they cannot drift apart.
 */
#include "bugreport/AttachmentPreview.h"

#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/ScreenRoom.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

QString previewText(const char* english) {
    return QString::fromStdString(Localization::lookup(english));
}

}  // namespace

AttachmentPreview::AttachmentPreview(std::vector<Attachment> attachments, const std::filesystem::path& url,
                                     QWidget* parent)
    : QDialog(parent), attachments_(std::move(attachments)) {
    // Inside the screen as it shows and as the screen changes under it.
    ScreenRoom::keepFitted(this);
    setObjectName(QStringLiteral("attachmentPreview"));
    setWindowModality(Qt::WindowModal);
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(320, 220);
    // Files are named by whoever made them: the name is shown as text.
    name_ = new OutsideTextLabel(this, Qt::ElideMiddle);
    name_->setAlignment(Qt::AlignCenter);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previous_ = new QPushButton(previewText("Previous"), this);
    next_ = new QPushButton(previewText("Next"), this);
    previous_->setAutoDefault(false);
    next_->setAutoDefault(false);
    connect(previous_, &QPushButton::clicked, this, [this] { step(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { step(1); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(previous_);
    buttons->addStretch(1);
    buttons->addWidget(name_, 4);
    buttons->addStretch(1);
    buttons->addWidget(next_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_, 1);
    layout->addLayout(buttons);

    // Stays 0 when no attachment has this url, so the first one opens; if several share it, the
    // last of them wins.
    std::size_t start = 0;
    for (std::size_t i = 0; i < attachments_.size(); ++i)
        if (attachments_[i].url == url) start = i;
    if (attachments_.empty())
        attachments_.push_back(Attachment{Uuid::random(), url, url.filename().string(), 0, {}});
    showAttachment(start);
}

void AttachmentPreview::step(int by) {
    // Signed arithmetic lets a step back from the first attachment come out as -1 and be refused;
    // an unsigned index would wrap to a huge number.
    const auto count = static_cast<long>(attachments_.size());
    const long next = static_cast<long>(index_) + by;
    if (next < 0 || next >= count) return;
    showAttachment(static_cast<std::size_t>(next));
}

void AttachmentPreview::showAttachment(std::size_t index) {
    index_ = index;
    const auto& shown = attachments_[index_];
    setWindowTitle(OutsideText::quoted(shown.name));
    static_cast<OutsideTextLabel*>(name_)->setOutsideText(shown.name);
    QImage image;
    if (!isVideo(shown.media)) {
        QImageReader reader(QString::fromStdString(shown.url.string()));
        reader.setAutoTransform(true);
        // The size is asked for before decoding, so a large picture is scaled while it is read:
        // 4000 by 3000 becomes 720 by 540. The bound is square, so a picture turned by its
        // orientation mark still fits it. Smaller pictures keep their size.
        const QSize full = reader.size();
        if (full.isValid() && (full.width() > longestSide || full.height() > longestSide))
            reader.setScaledSize(full.scaled(longestSide, longestSide, Qt::KeepAspectRatio));
        image = reader.read();
    }
    // A null image means a movie, which was never read, or a picture that could not be decoded;
    // both get a symbol.
    if (!image.isNull()) {
        picture_->setPixmap(QPixmap::fromImage(image));
    } else {
        const QIcon symbol =
            Icons::symbol(isVideo(shown.media) ? "film" : "photo", Theme::color(Theme::Color::secondary));
        picture_->setPixmap(symbol.pixmap(64, 64));
    }
    previous_->setEnabled(index_ > 0);
    next_->setEnabled(index_ + 1 < attachments_.size());
    adjustSize();
}

}  // namespace tolvane
