#include "settings/SettingsRow.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

#include "common/Theme.h"
#include "settings/SettingsIcon.h"

namespace tolvane {

SettingsRow::SettingsRow(std::string_view symbol, std::string_view color, const QString& title,
                         std::optional<QString> detail, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    icon_ = new SettingsIcon(symbol, SettingsIcon::namedColor(color), 26, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title, this);
    texts->addWidget(title_);
    detail_ = new QLabel(this);
    detail_->setWordWrap(true);
    detail_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(detail_, Theme::Color::secondary);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    setDetail(detail.value_or(QString()));
    if (!detail) detail_->hide();

    row->addSpacing(16);
    accessory_ = new QHBoxLayout;
    accessory_->setSpacing(8);
    row->addLayout(accessory_);
    setAccessibleName(title);
}

void SettingsRow::addAccessory(QWidget* widget) {
    accessory_->addWidget(widget, 0, Qt::AlignVCenter);
}

QCheckBox* SettingsRow::addSwitch(const QString& label) {
    auto* toggle = new QCheckBox(this);
    toggle->setAccessibleName(label);
    // The line under the title explains the control: read with it.
    toggle->setAccessibleDescription(detail());
    addAccessory(toggle);
    return toggle;
}

QComboBox* SettingsRow::addPicker(const QString& label) {
    auto* picker = new QComboBox(this);
    picker->setAccessibleName(label);
    picker->setAccessibleDescription(detail());
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addAccessory(picker);
    return picker;
}

void SettingsRow::setDetail(const QString& detail) {
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
    // Heard with the row's controls, as it is read beside them.
    for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (qobject_cast<QCheckBox*>(control) || qobject_cast<QComboBox*>(control))
            control->setAccessibleDescription(detail);
}

QString SettingsRow::title() const {
    return title_->text();
}
QString SettingsRow::detail() const {
    return detail_->text();
}

}  // namespace tolvane
