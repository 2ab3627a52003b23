#pragma once
// Recognises, in the text of a screen, the system prompts that only a person
// can answer on the device: the passcode, Face ID and Touch ID, the Apple
// Account password, a VPN configuration, a paste from another app, a
// configuration profile and a purchase waiting for the side button.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

class PromptDetector {
  public:
    struct Match {
        std::string kind;    // "passcode", "face_id", "touch_id", "apple_account", "vpn", "paste", "profile", "purchase"
        std::string reason;  // English sentence for the kind
        bool operator==(const Match&) const = default;

        // The sentence in the user's language for the known kinds (English
        // when there is no translation); `reason` as it is for any other kind.
        std::string localizedReason() const;
    };

    struct Rule {
        std::string kind;
        std::string reason;
        std::vector<std::string> contains;    // lower-case phrases; a line containing one matches
        std::vector<std::string> exactLines;  // lower-case whole lines
        bool operator==(const Rule&) const = default;
    };

    // In order of precedence: when a screen shows the text of several
    // prompts, the earlier rule is reported. Built once, never changed.
    static const std::vector<Rule>& rules();

    // The first rule (in rule order) that one of the lines matches, after each
    // line is lower-cased and trimmed; canonically equivalent texts compare
    // equal. Nothing for no lines or no prompt.
    static std::optional<Match> detect(std::span<const std::string> lines);

    // The VPN prompt's match as soon as any line mentions "vpn" in any case,
    // whatever else it says; nothing otherwise.
    static std::optional<Match> vpnPrompt(std::span<const std::string> lines);
};

}  // namespace tolvane
