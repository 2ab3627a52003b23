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

#include "foundation/EnumTable.h"
#include "foundation/KeychainStore.h"
#include "foundation/Signal.h"

namespace tolvane {

class UserDefaults;

// The kinds of secret a user can save for prompts.
enum class SavedSecretKind { passcode, appleAccount };

// Always Ask, Allow Until Tolvane Quits, Always Allow.
enum class ActForUserMode { alwaysAsk, untilQuit, alwaysAllow };

template <>
struct EnumTraits<ActForUserMode> {
    using E = ActForUserMode;
    static constexpr EnumTable<E, std::string_view, 3> table{
        {{{E::alwaysAsk, "alwaysAsk"}, {E::untilQuit, "untilQuit"}, {E::alwaysAllow, "alwaysAllow"}}}};
};

// The mode's word for agents: "always_ask", "until_quit", "always_allow".
std::string_view actForUserModeToken(ActForUserMode mode);
std::optional<ActForUserMode> actForUserModeFromToken(std::string_view token);
// The mode's title in the user's language ("Always Ask Me"…).
std::string actForUserModeTitle(ActForUserMode mode);
// "passcode", "Apple Account password".
std::string_view savedSecretName(SavedSecretKind kind);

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
    // Stores the mode (a permission until quit is stored as Always Ask, so
    // it ends with the process) and logs it; the same mode again does
    // nothing.
    void setMode(ActForUserMode mode);
    bool isOn() const { return mode() != ActForUserMode::alwaysAsk; }
    // UDID → the device's name when its passcode was saved.
    std::map<std::string, std::string> passcodeDevices() const;
    // The account whose password is saved; none when none is.
    std::optional<std::string> appleAccount() const;

    bool hasPasscode(const std::string& udid) const;
    bool hasAppleAccountPassword() const { return appleAccount().has_value(); }
    bool has(SavedSecretKind kind, const std::string& udid) const;

    // How a prompt of this kind (the prompt recogniser's kind names) on the
    // device with this UDID is handled for the user.
    Handling handling(const std::string& kind, const std::string& udid) const;
    // The saved secret, only while its record says it is saved; none when
    // the keychain item is missing or unreadable.
    std::optional<std::string> savedSecret(SavedSecretKind kind, const std::string& udid) const;

    // True when handling() lets the prompt be answered without the user.
    bool answersWithoutUser(const std::string& kind, const std::string& udid) const;

    // Saves the passcode (line breaks trimmed from its ends) in the keychain
    // and records the device under its name; a passcode of nothing saves
    // nothing. Throws TolvaneError, recording nothing, when no keyring takes
    // it: the secret is kept nowhere else.
    void savePasscode(const std::string& passcode, const std::string& udid, const std::string& deviceName);
    // Saves the password as given and records the account (blanks and line
    // breaks trimmed; "Apple Account" when none is left); an empty password
    // saves nothing. Throws like savePasscode.
    void saveAppleAccountPassword(const std::string& password, const std::optional<std::string>& account);
    // savePasscode for a passcode, saveAppleAccountPassword (no account
    // name) for the password.
    void save(const std::string& secret, SavedSecretKind kind, const std::string& udid,
              const std::string& deviceName);

    // Deletes the device's keychain item and its record.
    void removePasscode(const std::string& udid);
    // Deletes the password's keychain item and the recorded account.
    void removeAppleAccountPassword();
    // Deletes every saved secret and record and goes back to Always Ask.
    void forgetEverything();

    // Told, on the thread that made the change and outside the store's lock,
    // after the mode, the saved devices or the saved account changed (the
    // Automation settings show all three).
    Signal<> changed;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<UserDefaults> defaults_;
    KeychainStore store_;
    ActForUserMode mode_ = ActForUserMode::alwaysAsk;
    std::map<std::string, std::string> passcodeDevices_;
    std::optional<std::string> appleAccount_;
};

}  // namespace tolvane
