#pragma once
// What the user lets Tolvane do for agents on their devices (Settings ›
// Automation): the mode, the devices whose passcode is saved and the Apple
// Account whose password is saved. The records live in the user defaults;
// the secrets themselves only in the keychain. Also how a system prompt on a
// device is handled for the user: Tolvane types a secret the user saved, a
// secret would be needed but isn't saved, the user lets agents answer it, or
// only the user can. Safe to use from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "foundation/KeychainStore.h"

namespace tolvane {

class UserDefaults;

// The kinds of secret a user can save for prompts.
enum class SavedSecretKind { passcode, appleAccount };

// Always Ask, Allow Until Tolvane Quits, Always Allow.
enum class ActForUserMode { alwaysAsk, untilQuit, alwaysAllow };

class ActForUser {
public:
    struct Handling {
        struct TypesSecret {
            SavedSecretKind kind;
            bool operator==(const TypesSecret&) const = default;
        };
        struct NeedsSecret {
            SavedSecretKind kind;
            bool operator==(const NeedsSecret&) const = default;
        };
        struct AgentAnswers {
            bool operator==(const AgentAnswers&) const = default;
        };
        struct UserOnly {
            bool operator==(const UserOnly&) const = default;
        };
        std::variant<TypesSecret, NeedsSecret, AgentAnswers, UserOnly> value;

        static Handling typesSecret(SavedSecretKind kind) { return {TypesSecret{kind}}; }
        static Handling needsSecret(SavedSecretKind kind) { return {NeedsSecret{kind}}; }
        static Handling agentAnswers() { return {AgentAnswers{}}; }
        static Handling userOnly() { return {UserOnly{}}; }
        bool operator==(const Handling&) const = default;
    };

    // The keychain item of the Apple Account password.
    static constexpr const char* appleAccountItem = "apple-account";

    // Reads the records from the defaults: the mode is alwaysAllow only when
    // "actForUserMode" says exactly so (a permission until quit never
    // outlives the process); records of another shape count as none.
    ActForUser(std::shared_ptr<UserDefaults> defaults, KeychainStore store);
    ActForUser(const ActForUser&) = delete;
    ActForUser& operator=(const ActForUser&) = delete;

    // The one store: made on first use over the standard defaults and the
    // passcodes' keychain service. Tests put their own in place; nullptr
    // makes the next use build the standard one again.
    static std::shared_ptr<ActForUser> shared();
    static void setShared(std::shared_ptr<ActForUser> store);

    ActForUserMode mode() const;
    // UDID → the device's name when its passcode was saved.
    std::map<std::string, std::string> passcodeDevices() const;
    // The account whose password is saved; none when none is.
    std::optional<std::string> appleAccount() const;

    // How a prompt of this kind (the prompt recogniser's kind names) on the
    // device with this UDID is handled for the user.
    Handling handling(const std::string& kind, const std::string& udid) const;
    // The saved secret, only while its record says it is saved; none when
    // the keychain item is missing or unreadable.
    std::optional<std::string> savedSecret(SavedSecretKind kind, const std::string& udid) const;

    // Records the mode; only alwaysAllow is read back by a later launch.
    void setMode(ActForUserMode mode);
    // Puts the secret in the keychain first and records it only once that
    // worked; a keychain that refuses it throws TolvaneError.
    void savePasscode(const std::string& passcode, const std::string& udid, const std::string& deviceName);
    void saveAppleAccountPassword(const std::string& password, const std::optional<std::string>& account);

    // Deletes the device's keychain item and its record.
    void removePasscode(const std::string& udid);
    // Deletes the password's keychain item and the recorded account.
    void removeAppleAccountPassword();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<UserDefaults> defaults_;
    KeychainStore store_;
    ActForUserMode mode_ = ActForUserMode::alwaysAsk;
    std::map<std::string, std::string> passcodeDevices_;
    std::optional<std::string> appleAccount_;
};

}  // namespace tolvane
