#pragma once
// How a system prompt on a device is handled for the user: Tolvane types a
// secret the user saved, a secret would be needed but isn't saved, the user
// lets agents answer it, or only the user can.
#include <variant>

namespace tolvane {

// The kinds of secret a user can save for prompts.
enum class SavedSecretKind { passcode, appleAccount };

struct ActForUser {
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
};

}  // namespace tolvane
