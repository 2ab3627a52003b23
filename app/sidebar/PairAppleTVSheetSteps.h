#pragma once
// What the Apple TV pairing sheet shows in each step of the pairing: the
// title and subtitle, which content goes under them, and the buttons of the
// row at the bottom with what each does. No widgets: the sheet lays these
// out, so the words and the rules of each step are read here.
#include <string>
#include <vector>

#include "registry/AppleTVPairingModel.h"

namespace tolvane::PairAppleTVSheetSteps {

using Step = AppleTVPairingModel::Step;

// The content under the header.
enum class Content { candidates, searching, codeField, none };

// What pressing a button does.
enum class Action { dismiss, submit, tryAgain, nothing };

struct Button {
    std::string title;
    Action action = Action::nothing;
    bool cancelKey = false;   // Escape presses it
    bool defaultKey = false;  // Return presses it
    bool enabled = true;
    bool operator==(const Button&) const = default;
};

std::string title(const Step& step);
std::string subtitle(const Step& step);
// Choosing shows the list once there is any TV to offer, else the search.
Content content(const Step& step, bool hasCandidates);
// From leading to trailing; `code` is the text in the code field.
std::vector<Button> buttons(const Step& step, const std::string& code);
// The note under a TV whose name an already paired TV has.
std::string sameNameNote();

}  // namespace tolvane::PairAppleTVSheetSteps
