#pragma once
// How a step handed to the user ended, as the agent call that waited for it
// learns it.
#include <string>

#include "foundation/Clock.h"

namespace tolvane {

class HandoffOutcome {
  public:
    enum class Case {
        // The user finished a request after the agent's call for it had ended;
        // carries that request's reason and when it was finished.
        finishedEarlier,
        done,         // the user said the step is done
        unlocked,     // the device was found unlocked
        turnedOn,     // the switch a guide asked for was found on
        timedOut,     // nobody answered in time
        dismissed,    // the user closed the request without doing it
        actForUser,   // the user lets the app act for agents
        secretSaved,  // the user saved the secret the request asked for
        deviceGone,   // the device stopped taking input or left the list: nobody did the step
    };

    // A case without data (finishedEarlier made this way has an empty reason).
    HandoffOutcome(Case kind) : kind_(kind) {}
    static HandoffOutcome finishedEarlier(std::string reason, Clock::WallTime at) {
        HandoffOutcome outcome(Case::finishedEarlier);
        outcome.reason_ = std::move(reason);
        outcome.at_ = at;
        return outcome;
    }

    Case kind() const { return kind_; }
    // The reason and finish time of finishedEarlier; empty and the epoch for
    // every other case.
    const std::string& reason() const { return reason_; }
    Clock::WallTime at() const { return at_; }

    bool operator==(const HandoffOutcome&) const = default;

  private:
    Case kind_;
    std::string reason_;
    Clock::WallTime at_{};
};

}  // namespace tolvane
