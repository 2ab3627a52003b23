/*
 * Asks for one secret, a device's passcode or the Apple Account password, and hands it to the
 * store. The target's kind decides the title, the fields and which store call save() makes, so
 * those choices must stay in step. A successful save closes the sheet, a failed one leaves it open
 * with the reason, and every way of closing passes through done(), which empties the fields.
 */
#include "settings/PasscodeSheet.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/ScreenRoom.h"
#include "approvals/ActForUser.h"
#include "common/Announcement.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

// Works on a copy of the label's palette and changes just the text colour, leaving its other
// colours as they were.
void secondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::color(Theme::Color::secondary));
    label->setPalette(palette);
}

}  // namespace

PasscodeSheet::PasscodeSheet(std::shared_ptr<ActForUser> store, Target target, QWidget* parent)
    : QDialog(parent),
      store_(std::move(store)),
      target_(std::move(target)),
      secret_(new QLineEdit(this)),
      save_(new QPushButton(tr("Save"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      failure_(new QLabel(this)) {
    // Inside the screen as it shows and as the screen changes under it.
    ScreenRoom::keepFitted(this);
    // Blocks the parent window but not the app's other windows.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    const bool passcode = target_.kind == Target::Kind::passcode;
    const QString title =
        passcode ? tr("Passcode for ") + OutsideText::quoted(target_.name) : tr("Apple Account Password");
    setWindowTitle(title);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* heading = new QLabel(title, this);
    // The title can contain a device's name, and a QLabel left to itself shows text that looks
    // like markup as rich text.
    OutsideText::plain(heading);
    heading->setFont(Theme::font(Theme::TextStyle::headline));
    column->addWidget(heading);
    auto* note =
        new QLabel(tr("Tolvane keeps it in this computer's keyring and types it when an agent needs it, with "
                      "Tolvane set to act for you. Agents never see it."),
                   this);
    note->setFont(Theme::systemFont(11));
    note->setWordWrap(true);
    secondary(note);
    column->addWidget(note);

    auto* form = new QFormLayout;
    // Masked, and kept out of the clipboard and of input-method history.
    secret_->setEchoMode(QLineEdit::Password);
    secret_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (passcode) {
        secret_->setAccessibleName(tr("Passcode"));
        form->addRow(tr("Passcode"), secret_);
    } else {
        // Made only for the account password and left out for a passcode, so code outside this
        // branch must check the kind or the pointer before using it.
        account_ = new QLineEdit(this);
        account_->setPlaceholderText(tr("Optional"));
        account_->setAccessibleName(tr("Email"));
        form->addRow(tr("Email"), account_);
        secret_->setAccessibleName(tr("Password"));
        form->addRow(tr("Password"), secret_);
    }
    column->addLayout(form);

    failure_->setWordWrap(true);
    failure_->setFont(Theme::systemFont(11));
    QPalette red = failure_->palette();
    red.setColor(QPalette::WindowText, Theme::color(Theme::Color::red));
    failure_->setPalette(red);
    Announcement::mark(failure_);
    // Hidden until a save fails, and takes no room in the column while hidden.
    failure_->hide();
    column->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    save_->setDefault(true);
    // An auto-default button becomes the default while it has focus; with that off, Save stays the
    // default even when Cancel is focused.
    cancel_->setAutoDefault(false);
    // The field starts empty and textChanged reports only later edits, so the starting state is
    // set by hand.
    save_->setEnabled(false);
    connect(secret_, &QLineEdit::textChanged, this,
            [this](const QString& text) { save_->setEnabled(!text.isEmpty()); });
    // Return in the field reaches save() without passing through the button, so a disabled Save
    // doesn't stop it; save() checks for an empty field itself.
    connect(secret_, &QLineEdit::returnPressed, this, &PasscodeSheet::save);
    connect(save_, &QPushButton::clicked, this, &PasscodeSheet::save);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void PasscodeSheet::save() {
    if (secret_->text().isEmpty()) return;
    // Taken before accept(), which ends in done() and clears the field.
    const std::string secret = secret_->text().toStdString();
    try {
        if (target_.kind == Target::Kind::passcode)
            store_->savePasscode(secret, target_.udid, target_.name);
        else
            store_->saveAppleAccountPassword(secret, account_->text().toStdString());
    } catch (const std::exception& error) {
        // No keyring took it, and it is kept nowhere else: the sheet stays
        // open and says so rather than closing as if it were saved.
        Announcement::setText(failure_, OutsideText::failure(error));
        failure_->show();
        // Leaves without closing, so the field keeps what was typed and the user can try again.
        return;
    }
    accept();
}

// Overridden here because accept() and reject() both end in this call, so saving, Cancel and
// Escape are all covered. The fields are emptied before the base class hides the sheet and emits
// finished, so a handler of that signal finds nothing in them.
void PasscodeSheet::done(int result) {
    // The secret lives no longer than the sheet.
    secret_->clear();
    if (account_) account_->clear();
    QDialog::done(result);
}

}  // namespace tolvane
