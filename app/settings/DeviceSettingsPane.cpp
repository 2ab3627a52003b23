#include "settings/DeviceSettingsPane.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/Localization.h"
#include "registry/DeviceRegistry.h"
#include "settings/DeviceSettingsForm.h"

namespace tolvane {

DeviceSettingsPlaceholder::DeviceSettingsPlaceholder(const std::string& symbol, QWidget* parent)
    : QWidget(parent), message_(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addStretch(1);
    auto* image = new QLabel(this);
    image->setPixmap(Icons::symbol(symbol, Theme::color(Theme::Color::tertiary)).pixmap(44, 44));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);
    message_->setFont(Theme::font(Theme::TextStyle::title3));
    QPalette secondary = message_->palette();
    secondary.setColor(QPalette::WindowText, Theme::color(Theme::Color::secondary));
    message_->setPalette(secondary);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    // The sentence names the device: its name shows as text.
    OutsideText::plain(message_);
    column->addWidget(message_);
    column->addStretch(1);
}

void DeviceSettingsPlaceholder::setMessage(const QString& message) {
    message_->setText(message);
    setAccessibleName(message);
}

QString DeviceSettingsPlaceholder::message() const {
    return message_->text();
}

DeviceSettingsPane::DeviceSettingsPane(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      pages_(new QStackedLayout(this)),
      empty_(new QWidget(this)),
      placeholder_(new DeviceSettingsPlaceholder("slider.horizontal.3", this)) {
    pages_->addWidget(empty_);
    pages_->addWidget(placeholder_);
    watch_.on(model_->selectedUDID().changed(), [this] { refresh(); });
    watch_.on(model_->sessionsChanged, [this] { refresh(); });
    watch_.on(model_->registry()->allDevicesChanged(), [this] { refresh(); });
    refresh();
}

QString DeviceSettingsPane::placeholderText() const {
    return pages_->currentWidget() == placeholder_ ? placeholder_->message() : QString();
}

bool DeviceSettingsPane::showsNothing() const {
    return pages_->currentWidget() == empty_;
}

void DeviceSettingsPane::refresh() {
    const auto session = model_->selectedSession();
    sessionWatch_.follow(session, [this](ModelWatch& watch, DeviceSession& s) {
        watch.on(s.status().changed(), [this] { refresh(); });
        watch.on(s.device().changed(), [this] { refresh(); });
    });

    if (session && session->status().get().phase == EngineStatus::Phase::streaming) {
        if (!form_ || form_->session() != session) {
            // A new session (or one streaming again) starts from a fresh model.
            if (form_) form_->deleteLater();
            form_ = new DeviceSettingsForm(session, this);
            pages_->addWidget(form_);
        }
        pages_->setCurrentWidget(form_);
        return;
    }
    if (form_) {
        pages_->removeWidget(form_);
        form_->deleteLater();
        form_ = nullptr;
    }

    std::optional<DeviceRecord> record;
    if (session)
        record = session->device().get();
    else if (const auto& udid = model_->selectedUDID().get())
        record = model_->registry()->device(*udid);
    if (!record) {
        pages_->setCurrentWidget(empty_);
        return;
    }
    // The name held in place, so that its overrides can't turn the
    // sentence around it.
    const std::string name = OutsideText::quoted(record->name).toStdString();
    std::string message;
    if (session && !session->isInTrouble())
        message = Localization::lookup(LocalizedString("Connecting to %@…", {name}));
    else if (record->isVirtual() && !record->isConnected())
        message = Localization::lookup(LocalizedString("Start %@ to change its settings.", {name}));
    else
        message = Localization::lookup(LocalizedString("Mirror %@ to change its settings.", {name}));
    placeholder_->setMessage(QString::fromStdString(message));
    pages_->setCurrentWidget(placeholder_);
}

}  // namespace tolvane
