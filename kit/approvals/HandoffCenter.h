#pragma once
// Where a step an agent can't do goes to the user: the app posts the request
// (in its window, a notification, the terminal) and waits for how it ends.
// The app installs its centre when it starts; until then there is none, and
// nothing can be handed to the user.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accessibility/PromptDetector.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffOutcome.h"

namespace tolvane {

struct DeviceRecord;

// A step-by-step guide a hand-off can show while it waits for a switch.
enum class HandoffGuide { webInspector };

class HandoffCenter {
public:
    // Answers whether the device is unlocked now; none when it can't tell.
    using UnlockCheck = std::function<std::optional<bool>()>;

    virtual ~HandoffCenter() = default;

    // Posts (or joins) a request to the user about the device and waits for
    // its end: the user's answer, the device found unlocked (when a check is
    // given, polled every second), the secret saved (when one is asked for,
    // the user may type it into the request), or the timeout in seconds.
    virtual HandoffOutcome requestAndWait(const DeviceRecord& device, const std::string& reason, double timeout,
                                          const UnlockCheck& isUnlocked, std::optional<SavedSecretKind> secret) = 0;

    // Shows the guide for the device and waits at most `timeout` seconds;
    // `isOn` (run on the main thread) answers whether the switch is on now.
    virtual HandoffOutcome guide(HandoffGuide guide, const DeviceRecord& device, double timeout,
                                 const std::function<bool()>& isOn);

    // Posts a request for a system prompt found on the device's screen; true
    // when the prompt is now in the user's hands.
    virtual bool autoDetected(const PromptDetector::Match& prompt, const DeviceRecord& device);

    // The installed centre, or nullptr.
    static std::shared_ptr<HandoffCenter> shared();
    // nullptr removes it.
    static void install(std::shared_ptr<HandoffCenter> center);
};

}  // namespace tolvane
