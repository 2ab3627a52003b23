#include "sidebar/LicenseSheet.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "common/ScreenRoom.h"
#include "common/Theme.h"

namespace tolvane {

LicenseSheet::LicenseSheet(const std::map<std::string, std::string>& licenses, QWidget* parent) : QDialog(parent) {
    // Inside the screen as it shows and as the screen changes under it.
    ScreenRoom::keepFitted(this);
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* texts = new QVBoxLayout(content);
    texts->setContentsMargins(20, 20, 20, 20);
    texts->setSpacing(18);
    // A std::map is in plain string order of its ids already.
    for (const auto& [id, text] : licenses) {
        auto* title = new QLabel(QString::fromStdString(id), content);
        title->setObjectName("licenseID");
        title->setFont(Theme::font(Theme::TextStyle::headline));
        auto* body = new QLabel(QString::fromStdString(text), content);
        body->setObjectName("licenseText");
        body->setFont(Theme::font(Theme::TextStyle::callout));
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        texts->addWidget(title);
        texts->addWidget(body);
    }
    texts->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 14, 14, 14);
    buttons->addStretch(1);
    done_ = new QPushButton(tr("Done"), this);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done_);
    column->addLayout(buttons);
}

QStringList LicenseSheet::texts() const {
    QStringList shown;
    for (auto* label : findChildren<QLabel*>())
        if (label->objectName() == "licenseID" || label->objectName() == "licenseText") shown << label->text();
    return shown;
}

}  // namespace tolvane
