#pragma once
// The sheet that takes one device's passcode, or the Apple Account password
// with its optional account, and saves it in the keyring through the
// act-for-user store. The secret is typed into a masked field, handed to the
// store and then dropped; it is never shown or logged.
#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane {

class ActForUser;

class PasscodeSheet : public QDialog {
    Q_OBJECT
  public:
    struct Target {
        enum class Kind { passcode, appleAccount };
        Kind kind = Kind::passcode;
        std::string udid;  // a passcode's
        std::string name;  // the device's name when it was chosen

        static Target passcode(std::string udid, std::string name) {
            return {Kind::passcode, std::move(udid), std::move(name)};
        }
        static Target appleAccount() { return {Kind::appleAccount, {}, {}}; }
        // The UDID, or "apple-account".
        std::string id() const { return kind == Kind::passcode ? udid : "apple-account"; }
        bool operator==(const Target&) const = default;
    };

    PasscodeSheet(std::shared_ptr<ActForUser> store, Target target, QWidget* parent = nullptr);

    const Target& target() const { return target_; }
    QLineEdit* secretField() const { return secret_; }
    QLineEdit* accountField() const { return account_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Why the keyring didn't take the secret; hidden until then.
    QLabel* failure() const { return failure_; }

    // Save, as the button and Return in the masked field do: nothing while
    // the secret is empty.
    void save();

  protected:
    void done(int result) override;

  private:
    std::shared_ptr<ActForUser> store_;
    Target target_;
    QLineEdit* secret_;
    QLineEdit* account_ = nullptr;
    QPushButton* save_;
    QPushButton* cancel_;
    QLabel* failure_;
};

}  // namespace tolvane
