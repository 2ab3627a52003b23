/*
 * Keeps one pair of callbacks for the whole process behind a lock; each query fetches just the
 * function it needs and uses a default if that is empty.
 */
#include "screentools/PromptHandoff.h"

#include <utility>

#include "foundation/Lock.h"

namespace tolvane::TolvaneTools {

namespace {

Protected<PromptHandoff>& installed() {
    static Protected<PromptHandoff> handoff;
    return handoff;
}

}  // namespace

void installPromptHandoff(PromptHandoff handoff) { installed().set(std::move(handoff)); }

bool notifyPrompt(const PromptDetector::Match& match, const DeviceRecord& device) {
    // The call goes through a local copy, so installing another pair meanwhile doesn't replace the
    // function being run.
    const auto notify = installed().get(&PromptHandoff::notify);
    return notify ? notify(match, device) : false;
}

ActForUser::Handling promptHandling(const std::string& kind, const std::string& udid) {
    const auto handling = installed().get(&PromptHandoff::handling);
    return handling ? handling(kind, udid) : ActForUser::Handling::userOnly();
}

}  // namespace tolvane::TolvaneTools
