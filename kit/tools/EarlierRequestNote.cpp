/*
 * Turns the outcome of a request handed to the user into the one text the agent reads next. A
 * switch on the outcome's kind picks a fixed sentence, except for a request finished earlier,
 * whose text is built from the outcome's reason and its time measured against the caller's now.
 * Nothing is stored and no clock is read here, so the same outcome and now give the same text.
 */
#include "tools/EarlierRequestNote.h"

#include <chrono>

#include "foundation/Text.h"

namespace tolvane::TolvaneTools {

std::string earlierRequestNote(const HandoffOutcome& outcome, Clock::WallTime now) {
    using Case = HandoffOutcome::Case;
    switch (outcome.kind()) {
    case Case::finishedEarlier: {
        auto reason = outcome.reason();
        // Counted in graphemes, so the cut can't split a character: 80 stay whole, while 81 become
        // the first 79 plus the ellipsis, 80 again.
        if (text::graphemeCount(reason) > 80) reason = text::prefixGraphemes(reason, 79) + "…";
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - outcome.at()).count();
        // A wall clock can be set back, putting now before the finish; that reads as "0 s ago".
        if (seconds < 0) seconds = 0;
        // Whole minutes, rounded down: 59 gives "59 s ago", 119 gives "1 min ago".
        const auto age = seconds < 60 ? std::to_string(seconds) + " s ago" : std::to_string(seconds / 60) + " min ago";
        return "The user finished your earlier request (\"" + reason + "\") " + age +
               ", after your call for it ended, so nothing new was asked. Take a screenshot to check, and call "
               "request_human_action again if anything is left.";
    }
    case Case::done:
        return "The user finished the action. Take a screenshot to continue.";
    case Case::unlocked:
        return "The user unlocked the device, which ended your request. Take a screenshot to continue, and call "
               "request_human_action again if you asked for more than unlocking it.";
    case Case::turnedOn:
        return "The user did what Tolvane's guide asked. Take a screenshot to continue.";
    case Case::timedOut:
        return "The user hasn't responded yet (timed out). You may wait longer or stop.";
    case Case::dismissed:
        return "The user dismissed your request without doing it. Ask them in your message what they want, or stop; "
               "call request_human_action again only if they say to.";
    case Case::actForUser:
    case Case::secretSaved:
        return "The user lets Tolvane act for them. Take a screenshot to continue.";
    }
    // Reached only by a kind without a case above, which gives an empty note.
    return {};
}

}  // namespace tolvane::TolvaneTools
