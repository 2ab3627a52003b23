#include "approvals/ActForUser.h"

#include <nlohmann/json.hpp>

#include "foundation/Lock.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

constexpr const char* actForUserModeKey = "actForUserMode";
constexpr const char* actForUserDevicesKey = "actForUserPasscodeDevices";
constexpr const char* actForUserAccountKey = "actForUserAppleAccount";

Protected<std::shared_ptr<ActForUser>>& sharedActForUser() {
    static Protected<std::shared_ptr<ActForUser>> store;
    return store;
}

}  // namespace

ActForUser::ActForUser(std::shared_ptr<UserDefaults> defaults, KeychainStore store)
    : defaults_(std::move(defaults)), store_(std::move(store)) {
    if (!defaults_) return;
    if (defaults_->string(actForUserModeKey) == std::optional<std::string>("alwaysAllow"))
        mode_ = ActForUserMode::alwaysAllow;
    passcodeDevices_ = defaults_->stringMap(actForUserDevicesKey).value_or(std::map<std::string, std::string>{});
    appleAccount_ = defaults_->string(actForUserAccountKey);
}

std::shared_ptr<ActForUser> ActForUser::shared() {
    return sharedActForUser().write([](std::shared_ptr<ActForUser>& store) {
        if (!store) store = std::make_shared<ActForUser>(UserDefaults::standard(), KeychainStore::passcodes());
        return store;
    });
}

void ActForUser::setShared(std::shared_ptr<ActForUser> store) { sharedActForUser().set(std::move(store)); }

ActForUserMode ActForUser::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::map<std::string, std::string> ActForUser::passcodeDevices() const {
    std::lock_guard lock(mutex_);
    return passcodeDevices_;
}

std::optional<std::string> ActForUser::appleAccount() const {
    std::lock_guard lock(mutex_);
    return appleAccount_;
}

ActForUser::Handling ActForUser::handling(const std::string& kind, const std::string& udid) const {
    std::lock_guard lock(mutex_);
    if (mode_ == ActForUserMode::alwaysAsk) return Handling::userOnly();
    if (kind == "paste" || kind == "vpn" || kind == "profile") return Handling::agentAnswers();
    if (kind == "passcode")
        return passcodeDevices_.count(udid) ? Handling::typesSecret(SavedSecretKind::passcode)
                                            : Handling::needsSecret(SavedSecretKind::passcode);
    if (kind == "apple_account")
        return appleAccount_ ? Handling::typesSecret(SavedSecretKind::appleAccount)
                             : Handling::needsSecret(SavedSecretKind::appleAccount);
    return Handling::userOnly();
}

std::optional<std::string> ActForUser::savedSecret(SavedSecretKind kind, const std::string& udid) const {
    std::string item;
    {
        std::lock_guard lock(mutex_);
        if (kind == SavedSecretKind::appleAccount) {
            if (!appleAccount_) return std::nullopt;
            item = appleAccountItem;
        } else {
            if (!passcodeDevices_.count(udid)) return std::nullopt;
            item = udid;
        }
    }
    // The keychain may take a moment: it is read outside the lock.
    return store_.string(item);
}

void ActForUser::setMode(ActForUserMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    if (!defaults_) return;
    const char* raw = mode == ActForUserMode::alwaysAllow ? "alwaysAllow"
                      : mode == ActForUserMode::untilQuit ? "untilQuit"
                                                          : "alwaysAsk";
    defaults_->set(actForUserModeKey, raw);
}

void ActForUser::savePasscode(const std::string& passcode, const std::string& udid, const std::string& deviceName) {
    store_.set(passcode, udid);
    std::lock_guard lock(mutex_);
    passcodeDevices_[udid] = deviceName;
    if (defaults_) defaults_->set(actForUserDevicesKey, passcodeDevices_);
}

void ActForUser::saveAppleAccountPassword(const std::string& password, const std::optional<std::string>& account) {
    store_.set(password, appleAccountItem);
    std::lock_guard lock(mutex_);
    appleAccount_ = account.value_or("");
    if (defaults_) defaults_->set(actForUserAccountKey, *appleAccount_);
}

void ActForUser::removePasscode(const std::string& udid) {
    store_.remove(udid);
    std::lock_guard lock(mutex_);
    passcodeDevices_.erase(udid);
    if (defaults_) defaults_->set(actForUserDevicesKey, passcodeDevices_);
}

void ActForUser::removeAppleAccountPassword() {
    store_.remove(appleAccountItem);
    std::lock_guard lock(mutex_);
    appleAccount_.reset();
    if (defaults_) defaults_->remove(actForUserAccountKey);
}

}  // namespace tolvane
