/*
 * Recognizes system prompts from the lines of text on screen. Detection brings the lines into the
 * form the rule table uses, lower case and composed, and returns the kind and reason of the first
 * rule that fits. A second, looser check reports the VPN prompt on a bare mention of the word. The
 * table is built once on first use and shared; its order decides between rules, and its kinds link
 * a match back to the sentence that gets translated.
 */
#include "accessibility/PromptDetector.h"

#include <algorithm>

#include "foundation/Localization.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

// Texts are compared in composed form, so a precomposed "ã" equals "a"
// followed by a combining tilde.
std::vector<std::string> composed(std::vector<std::string> texts) {
    for (auto& t : texts) t = text::nfc(t);
    return texts;
}

// A phrase in contains may stand anywhere in a line, while an entry of exactLines must be the
// whole line. Both are compared with lowered lines, so they have to be written in lower case.
PromptDetector::Rule promptRule(std::string kind, std::string reason, std::vector<std::string> contains,
                                std::vector<std::string> exactLines = {}) {
    return {std::move(kind), std::move(reason), composed(std::move(contains)), composed(std::move(exactLines))};
}

// Order matters: when several rules fit, the earliest one here is reported. An entry of exactLines
// must also have no space at its ends, because lines are trimmed before they are compared.
std::vector<PromptDetector::Rule> makeRules() {
    std::vector<PromptDetector::Rule> rules;
    rules.push_back(promptRule("passcode", "The device is asking for its passcode.",
                               {"enter iphone passcode", "enter ipad passcode", "enter your passcode",
                                "enter passcode"}));
    // "face id" must be a line of its own. As a phrase it would also fit a settings row such as
    // "Face ID & Passcode".
    rules.push_back(promptRule("face_id", "Face ID confirmation is needed on the device.",
                               {"look at your iphone", "look at your ipad", "confirm with face id"}, {"face id"}));
    // The phrases that end in a quote mark fit a title that names an app, like Touch ID for
    // "Notes", with a curly or a straight mark, but not a sentence that goes on without one.
    rules.push_back(promptRule("touch_id", "Touch ID confirmation is needed on the device.",
                               {"place your finger", "rest your finger", "confirm with touch id",
                                "touch id for \u201C", "touch id for \""},
                               {"touch id"}));
    rules.push_back(promptRule("apple_account", "The device is asking for an Apple Account password.",
                               {"apple account password", "enter the password for",
                                "sign in with your apple account"}));
    rules.push_back(promptRule("vpn", "iOS is asking to allow a VPN configuration.",
                               {"would like to add vpn configurations", "would like to add vpn configuration"}));
    // The buttons are compared as whole lines, so a longer text that speaks of pasting does not
    // count. "Don't" is listed with both apostrophes because composing a text does not make them
    // equal.
    rules.push_back(promptRule("paste", "iOS is asking whether an app may paste from another app.",
                               {"would like to paste from", "dtpasteboardd"},
                               // The prompt's two buttons in the languages it comes in.
                               {
                                   "allow paste",
                                   "don't allow paste",
                                   "don\u2019t allow paste",
                                   "permitir pegar",
                                   "no permitir pegar",
                                   "autoriser le collage",
                                   "ne pas autoriser le collage",
                                   "einsetzen erlauben",
                                   "einsetzen nicht erlauben",
                                   "consenti incolla",
                                   "non consentire incolla",
                                   "permitir colar",
                                   "não permitir colar",
                                   "разрешить вставку",
                                   "не разрешать вставку",
                                   "ペーストを許可",
                                   "ペーストを許可しない",
                                   "允许粘贴",
                                   "不允许粘贴",
                                   "允許貼上",
                                   "不允許貼上",
                                   "붙여넣기 허용",
                                   "붙여넣기 허용 안 함",
                                   "cho phép dán",
                                   "không cho phép dán",
                                   "sta plakken toe",
                                   "sta plakken niet toe",
                               }));
    rules.push_back(promptRule("profile", "A configuration profile needs approval on the device.", {"install profile"}));
    rules.push_back(promptRule("purchase", "A purchase/installation needs the side button on the device.",
                               {"double-click to pay", "double click to pay", "double-click to install",
                                "double click to install", "confirm with side button", "confirm with top button"}));
    return rules;
}

// Expects a line already lowered, trimmed and composed, as detect passes it; a raw "Face ID" would
// not fit.
bool matchesRule(const PromptDetector::Rule& rule, const std::string& line) {
    if (std::find(rule.exactLines.begin(), rule.exactLines.end(), line) != rule.exactLines.end()) return true;
    return std::any_of(rule.contains.begin(), rule.contains.end(),
                       [&](const std::string& phrase) { return line.find(phrase) != std::string::npos; });
}

// Null for a kind the table lacks. Otherwise the pointer leads into the shared table, which is not
// changed after it is built, so it stays valid.
const PromptDetector::Rule* ruleOfKind(std::string_view kind) {
    const auto& rules = PromptDetector::rules();
    auto it = std::find_if(rules.begin(), rules.end(), [&](const PromptDetector::Rule& r) { return r.kind == kind; });
    return it == rules.end() ? nullptr : &*it;
}

}  // namespace

// Built on the first call; later calls return the same table, which ruleOfKind relies on when it
// hands out pointers.
const std::vector<PromptDetector::Rule>& PromptDetector::rules() {
    static const std::vector<Rule> table = makeRules();
    return table;
}

std::optional<PromptDetector::Match> PromptDetector::detect(std::span<const std::string> lines) {
    std::vector<std::string> normalized;
    normalized.reserve(lines.size());
    // Composed as the last step, so that the line has the same form that composed gave the rules.
    for (const auto& line : lines) normalized.push_back(text::nfc(text::trimmed(text::lowercased(line))));

    // Rules are the outer loop, so the table's order decides and not the order on screen: "Allow
    // Paste" followed by "Enter Passcode" gives passcode.
    for (const auto& rule : rules()) {
        for (const auto& line : normalized)
            if (matchesRule(rule, line)) return Match{rule.kind, rule.reason};
    }
    return std::nullopt;
}

// Looser than detect: a line that says just "VPN" fits no rule there but is enough here.
std::optional<PromptDetector::Match> PromptDetector::vpnPrompt(std::span<const std::string> lines) {
    const bool mentioned = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return text::lowercased(line).find("vpn") != std::string::npos;
    });
    if (!mentioned) return std::nullopt;
    // Read without a null check, so makeRules must keep a rule of kind "vpn"; renaming that kind
    // means changing it here too.
    const auto* rule = ruleOfKind("vpn");
    return Match{rule->kind, rule->reason};
}

// A reason edited in makeRules needs the same change in the catalogue, or its translation is no
// longer looked up under the right key. A match whose kind has no rule returns its own reason
// untranslated.
std::string PromptDetector::Match::localizedReason() const {
    // The table's own sentence is the catalogue's key, whatever `reason` holds.
    if (const auto* rule = ruleOfKind(kind)) return Localization::lookup(LocalizedString(rule->reason));
    return reason;
}

}  // namespace tolvane
