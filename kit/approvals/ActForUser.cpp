/*
 * Keeps what the user lets agents do: a mode, records of which secrets are saved, and the secrets
 * themselves in the keychain. One mutex guards the mode and the records; handling decides from
 * these alone, and savedSecret goes to the keychain only when a record allows it. Saving or
 * removing a secret touches the keychain first, then changes memory and defaults together under
 * the lock. Listeners are told through changed only after the lock is released, because one that
 * calls back into the store would otherwise block on a mutex its own thread holds.
 */
#include "approvals/ActForUser.h"

#include <nlohmann/json.hpp>

#include "foundation/Localization.h"
#include "foundation/Lock.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"

namespace tolvane {

namespace {

// The defaults keys of the mode, the device records and the account name; under another spelling,
// records already stored would read as none.
constexpr const char* actForUserModeKey = "actForUserMode";
constexpr const char* actForUserDevicesKey = "actForUserPasscodeDevices";
constexpr const char* actForUserAccountKey = "actForUserAppleAccount";

// Each mode's word for agents and its English title, in declaration order.
struct ActForUserModeWords {
    std::string_view token;
    std::string_view title;
};
// Rows are found by caseIndex, so a new mode needs its row at the same position here as in the
// enum: untilQuit, the second case, reads row 1.
constexpr ActForUserModeWords actForUserModeWords[] = {
    {"always_ask", "Always Ask Me"},
    {"until_quit", "Allow Until Tolvane Quits"},
    {"always_allow", "Always Allow"},
};

Protected<std::shared_ptr<ActForUser>>& sharedActForUser() {
    static Protected<std::shared_ptr<ActForUser>> store;
    return store;
}

}  // namespace

std::string_view actForUserModeToken(ActForUserMode mode) { return actForUserModeWords[caseIndex(mode)].token; }

// The whole token must match, case included: "until_quit" gives untilQuit, while the stored
// spelling "untilQuit" gives none.
std::optional<ActForUserMode> actForUserModeFromToken(std::string_view token) {
    for (const auto mode : allCases<ActForUserMode>())
        if (actForUserModeToken(mode) == token) return mode;
    return std::nullopt;
}

std::string actForUserModeTitle(ActForUserMode mode) {
    return Localization::lookup(std::string(actForUserModeWords[caseIndex(mode)].title));
}

std::string_view savedSecretName(SavedSecretKind kind) {
    return kind == SavedSecretKind::passcode ? "passcode" : "Apple Account password";
}

// Without defaults the store starts at alwaysAsk with no records, and later changes to the mode
// and the records last only as long as the object.
ActForUser::ActForUser(std::shared_ptr<UserDefaults> defaults, KeychainStore store)
    : defaults_(std::move(defaults)), store_(std::move(store)) {
    if (!defaults_) return;
    if (defaults_->string(actForUserModeKey) == std::optional<std::string>("alwaysAllow"))
        mode_ = ActForUserMode::alwaysAllow;
    passcodeDevices_ = defaults_->stringMap(actForUserDevicesKey).value_or(std::map<std::string, std::string>{});
    appleAccount_ = defaults_->string(actForUserAccountKey);
}

// The check and the construction happen in one write on the holder, so two threads that both come
// first still get the same store.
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

void ActForUser::setMode(ActForUserMode mode) {
    {
        std::lock_guard lock(mutex_);
        // Returning here also skips the log line and changed, so listeners hear only of real
        // changes.
        if (mode_ == mode) return;
        mode_ = mode;
        // A permission until quit is never found at the next launch.
        const auto stored = mode == ActForUserMode::untilQuit ? ActForUserMode::alwaysAsk : mode;
        // Written while the lock is held, so when two threads set the mode at once the stored
        // value is that of the same call that won in memory.
        if (defaults_) defaults_->set(actForUserModeKey, std::string(rawValue(stored)));
    }
    Log::info("act for user: " + std::string(actForUserModeToken(mode)));
    changed.emit();
}

bool ActForUser::hasPasscode(const std::string& udid) const {
    std::lock_guard lock(mutex_);
    return passcodeDevices_.count(udid) > 0;
}

bool ActForUser::has(SavedSecretKind kind, const std::string& udid) const {
    return kind == SavedSecretKind::appleAccount ? hasAppleAccountPassword() : hasPasscode(udid);
}

// needsSecret counts as false here: the mode would allow typing, but with nothing saved the prompt
// still waits for the user.
bool ActForUser::answersWithoutUser(const std::string& kind, const std::string& udid) const {
    const auto answer = handling(kind, udid);
    return std::holds_alternative<Handling::TypesSecret>(answer.value) ||
           std::holds_alternative<Handling::AgentAnswers>(answer.value);
}

void ActForUser::savePasscode(const std::string& passcode, const std::string& udid, const std::string& deviceName) {
    const auto trimmed = text::trimmedLineBreaks(passcode);
    if (trimmed.empty()) return;
    store_.set(trimmed, udid);  // throws when no keyring takes it: then nothing is recorded
    {
        std::lock_guard lock(mutex_);
        passcodeDevices_[udid] = deviceName;
        if (defaults_) defaults_->set(actForUserDevicesKey, passcodeDevices_);
    }
    changed.emit();
}

void ActForUser::saveAppleAccountPassword(const std::string& password, const std::optional<std::string>& account) {
    if (password.empty()) return;
    store_.set(password, appleAccountItem);
    auto name = account ? text::trimmed(*account) : std::string();
    // The presence of a name is what marks the password as saved, so an account without one still
    // gets a record: none and "  " both become "Apple Account".
    if (name.empty()) name = "Apple Account";
    {
        std::lock_guard lock(mutex_);
        appleAccount_ = name;
        if (defaults_) defaults_->set(actForUserAccountKey, name);
    }
    changed.emit();
}

void ActForUser::save(const std::string& secret, SavedSecretKind kind, const std::string& udid,
                      const std::string& deviceName) {
    if (kind == SavedSecretKind::appleAccount)
        saveAppleAccountPassword(secret, std::nullopt);
    else
        savePasscode(secret, udid, deviceName);
}

std::map<std::string, std::string> ActForUser::passcodeDevices() const {
    std::lock_guard lock(mutex_);
    return passcodeDevices_;
}

std::optional<std::string> ActForUser::appleAccount() const {
    std::lock_guard lock(mutex_);
    return appleAccount_;
}

// Reads the members directly, since mode() or hasPasscode() would lock the same mutex again.
// untilQuit and alwaysAllow decide alike. With either, "vpn" gives agentAnswers, "passcode" on a
// device without a record gives needsSecret, and a kind not named here falls through to userOnly.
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
            // The record is checked before the keychain, so an item left there without a record is
            // not handed out.
            if (!passcodeDevices_.count(udid)) return std::nullopt;
            item = udid;
        }
    }
    // The keychain may take a moment: it is read outside the lock.
    return store_.string(item);
}

void ActForUser::removePasscode(const std::string& udid) {
    store_.remove(udid);
    {
        std::lock_guard lock(mutex_);
        passcodeDevices_.erase(udid);
        if (defaults_) defaults_->set(actForUserDevicesKey, passcodeDevices_);
    }
    changed.emit();
}

void ActForUser::removeAppleAccountPassword() {
    store_.remove(appleAccountItem);
    {
        std::lock_guard lock(mutex_);
        appleAccount_.reset();
        if (defaults_) defaults_->remove(actForUserAccountKey);
    }
    changed.emit();
}

void ActForUser::forgetEverything() {
    // passcodeDevices() returns a copy, so the keychain is worked through without holding the
    // lock.
    for (const auto& entry : passcodeDevices()) store_.remove(entry.first);
    store_.remove(appleAccountItem);
    {
        std::lock_guard lock(mutex_);
        passcodeDevices_.clear();
        if (defaults_) defaults_->set(actForUserDevicesKey, passcodeDevices_);
        if (appleAccount_) {
            appleAccount_.reset();
            if (defaults_) defaults_->remove(actForUserAccountKey);
        }
    }
    changed.emit();
    // Must come after the block above, because setMode takes the lock itself. If the mode was not
    // alwaysAsk, listeners are told a second time.
    setMode(ActForUserMode::alwaysAsk);
}

}  // namespace tolvane
