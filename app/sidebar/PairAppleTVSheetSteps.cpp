/*
 * Maps a pairing step to the words, content and buttons that go with it. The functions keep no
 * state: each looks at which alternative the step holds and returns a fresh value, so the caller
 * asks again after a change. Choosing is the case left over at the end of title(), subtitle() and
 * buttons(), and a step type added without a branch of its own would get Choosing's texts and its
 * lone Cancel.
 */
#include "sidebar/PairAppleTVSheetSteps.h"

#include "foundation/Localization.h"
#include "native/AppleTVPairing.h"

namespace tolvane::PairAppleTVSheetSteps {

namespace {

using Model = AppleTVPairingModel;

// The values after the action are cancelKey, defaultKey and enabled, in that order, here and in
// buttons().
Button cancelButton() { return {Localization::lookup("Cancel"), Action::dismiss, true, false, true}; }

}  // namespace

std::string title(const Step& step) {
    if (const auto* entering = std::get_if<Model::Code>(&step))
        return Localization::lookup(LocalizedString("Enter the Code %@ Shows", {entering->name}));
    // Same title as while the code is typed, so the heading stays put when the code is sent and
    // only the subtitle changes.
    if (const auto* finishing = std::get_if<Model::Finishing>(&step))
        return Localization::lookup(LocalizedString("Enter the Code %@ Shows", {finishing->name}));
    if (const auto* paired = std::get_if<Model::Paired>(&step))
        return Localization::lookup(LocalizedString("%@ Is Paired", {paired->name}));
    if (std::holds_alternative<Model::Failed>(step)) return Localization::lookup("Couldn't Pair");
    return Localization::lookup("Pair an Apple TV");
}

std::string subtitle(const Step& step) {
    if (std::holds_alternative<Model::Code>(step)) return Localization::lookup("The code is on the TV's screen now.");
    if (std::holds_alternative<Model::Finishing>(step)) return Localization::lookup("Pairing…");
    if (std::holds_alternative<Model::Paired>(step))
        return Localization::lookup(
            "Tolvane mirrors it over your network. Turn on Developer Mode on the Apple TV if it asks.");
    // The model's message is already in the user's language.
    if (const auto* failed = std::get_if<Model::Failed>(&step)) return failed->message;
    return Localization::lookup(
        "On the Apple TV, open Settings › Remotes and Devices › Remote App and Devices and leave that screen open.");
}

Content content(const Step& step, bool hasCandidates) {
    // hasCandidates matters in this step alone; a list left from choosing has no effect later.
    if (std::holds_alternative<Model::Choosing>(step)) return hasCandidates ? Content::candidates : Content::searching;
    if (std::holds_alternative<Model::Code>(step) || std::holds_alternative<Model::Finishing>(step))
        return Content::codeField;
    return Content::none;
}

std::vector<Button> buttons(const Step& step, const std::string& code) {
    // Pair can be pressed once the code has more than whitespace: "" and "  " leave it disabled,
    // "1 2" enables it.
    if (std::holds_alternative<Model::Code>(step))
        return {cancelButton(), {Localization::lookup("Pair"), Action::submit, false, true,
                                 !AppleTVPairing::withoutWhitespace(code).empty()}};
    // The button stays in place as a progress label, disabled and without an action, so the code
    // can't be sent twice from it.
    if (std::holds_alternative<Model::Finishing>(step))
        return {cancelButton(), {Localization::lookup("Pairing…"), Action::nothing, false, true, false}};
    if (std::holds_alternative<Model::Paired>(step))
        return {{Localization::lookup("Done"), Action::dismiss, false, true, true}};
    if (std::holds_alternative<Model::Failed>(step))
        return {cancelButton(), {Localization::lookup("Try Again"), Action::tryAgain, false, true, true}};
    return {cancelButton()};
}

std::string sameNameNote() { return Localization::lookup("An Apple TV with this name is paired already"); }

}  // namespace tolvane::PairAppleTVSheetSteps
