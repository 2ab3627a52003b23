/*
 * Acts for the user on one device: it unlocks it with the saved passcode or enters a saved secret
 * into a prompt, and reports the result as a StandIn. standIn keeps one run per UDID in a shared
 * map, and callers that come while it is there wait for that same run. The run checks mirroring,
 * session and lock state, then looks for a prompt, and ActForUser's handling decides whether a
 * secret may be typed. Afterwards the device is watched for up to five seconds, and a secret that
 * is judged not to have worked is removed from the store so that it isn't entered again.
 */
#include "handoffs/StandIn.h"

#include <chrono>
#include <map>
#include <vector>

#include "accessibility/PromptDetector.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "engine/PasscodeUnlocking.h"
#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "handoffs/LockScreen.h"
#include "handoffs/OnScreenKeys.h"
#include "logging/Log.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ForegroundApp.h"
#include "toolbase/ToolDevices.h"
#include "typing/KeyboardLayouts.h"

namespace tolvane::TolvaneTools {

namespace {

using namespace std::chrono_literals;

// Gives a device that needs no passcode time to open after the first Home, before the keypad is
// sought.
constexpr auto standInFirstPause = 800ms;
constexpr auto standInKeypadWait = 2500ms;
constexpr auto standInLookPause = 250ms;
constexpr auto standInCheckWait = 5s;

// The run of each device in progress, by UDID.
Protected<std::map<std::string, Task<StandIn>>>& runningStandIns() {
    // Looking up, adding and removing a run each happen under this lock.
    static Protected<std::map<std::string, Task<StandIn>>> runs;
    return runs;
}

void standInLog(const std::string& line) { Log::info("act for user: " + line); }

// A pause that a cancellation only cuts short.
void standInPause(std::chrono::nanoseconds duration) {
    try {
        this_task::sleep(duration);
    } catch (const CancellationError&) {
    }
}

// Looks at once, then every 0.25 s while the look says no; the look made
// once the deadline has passed is the last one. The last look's answer.
template <class Look>
auto lookUntil(std::chrono::nanoseconds within, Look look) {
    // The look returns a pair whose first value says whether to stop; the second carries whatever
    // the caller wants to know about the last look.
    const auto clock = Clock::shared();
    const auto deadline = deadlineAfter(clock->monotonic(), within);
    while (true) {
        // Read before the look, so a look that began in time but ended late is followed by one
        // more. A wait of zero still looks once.
        const bool last = clock->monotonic() >= deadline;
        auto answer = look();
        if (answer.first || last) return answer;
        standInPause(standInLookPause);
    }
}

// Has three answers: locked, unlocked, or none when the state can't be read. Callers compare with
// a definite true or false, so none is never taken for either.
std::optional<bool> standInIsLocked(DeviceEngine& engine) {
    try {
        // An engine that unlocks its own way tells the lock state its own
        // way too (Android's, for emulators as well).
        if (auto* unlocking = dynamic_cast<PasscodeUnlocking*>(&engine)) return unlocking->trustLocked();
        return engine.isLocked();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> standInScreenLines(DeviceEngine& engine) {
    std::vector<std::string> lines;
    try {
        for (auto& element : engine.elements()) lines.push_back(std::move(element.label));
    } catch (const std::exception&) {
        // A failed reading leaves no lines, so the prompt detector gets an empty screen instead of
        // an error.
        lines.clear();
    }
    return lines;
}

std::optional<PromptDetector::Match> standInPrompt(DeviceEngine& engine) {
    const auto lines = standInScreenLines(engine);
    return PromptDetector::detect(lines);
}

// Types a secret as keys, only when every character has a key on the
// device's keyboard layout and the strokes are the same on every layout the
// device may still use: anything else would be pasted or come out wrong.
void typeSecretAsKeys(const std::string& secret, SavedSecretKind kind, const std::string& udid,
                      DeviceEngine& engine, bool withReturn) {
    // Every character is checked before the first is typed, so an Untypable thrown here means this
    // function has sent nothing. Keystrokes depend on the layout the device uses: a secret whose
    // strokes aren't sure on it is refused too, since a wrong character would cost a failed try.
    auto& layouts = KeyboardLayouts::shared();
    const auto layout = layouts.layout(udid);
    for (const auto& character : text::graphemes(secret))
        if (!layout.characterStrokes(character)) throw Untypable(kind, Untypable::Why::pasted);
    if (!layouts.sureStrokes(secret, udid)) throw Untypable(kind, Untypable::Why::layoutUnsure);
    engine.type(withReturn ? secret + "\n" : secret);
}

// The check after the passcode went in: unlocked within 5 s, else forgotten.
// A lock state that can't be read at the last look keeps the passcode: only
// a device that says it is still locked proves the passcode wrong.
StandIn checkUnlock(const DeviceRecord& device, DeviceEngine& engine, ActForUser& store) {
    // Stops at the first look that reads unlocked. Otherwise the second value holds the lock state
    // of the last look, which decides between keeping and forgetting the passcode.
    const auto last = lookUntil(standInCheckWait, [&] {
        const auto locked = standInIsLocked(engine);
        return std::make_pair(locked == std::optional<bool>(false), locked);
    });
    if (last.first) {
        standInLog("unlocked " + device.logTag() + " with the saved passcode");
        return StandIn::did("Tolvane unlocked " + device.name +
                            " with the passcode the user saved for it (they let Tolvane act for them in Settings › "
                            "Automation). Take a screenshot to continue, and call request_human_action again if "
                            "you asked for more than unlocking it.");
    }
    // Looks that read locked, locked, unreadable end here, and the passcode stays saved.
    if (!last.second) {
        standInLog("typed the saved passcode on " + device.logTag() +
                   ", but its lock state can't be read; kept the passcode");
        return StandIn::failed("Tolvane entered the passcode the user saved for " + device.name +
                               ", but couldn't tell whether it unlocked, so it kept the passcode. Take a screenshot "
                               "to check.");
    }
    // Reached only when the last look read locked. Removing the passcode keeps later runs from
    // using up the device's tries with it.
    store.removePasscode(device.udid.text());
    standInLog("the saved passcode didn't unlock " + device.udid.text() + "; forgotten");
    return StandIn::failed("The passcode the user saved didn't unlock " + device.name +
                           ", so Tolvane forgot it (it never tries a wrong one twice).");
}

StandIn openedWithoutPasscode(const DeviceRecord& device, DeviceEngine& engine) {
    // The device already reads as unlocked, so opening its Lock Screen is only a help, and failing
    // at it doesn't change the outcome.
    try {
        openLockScreen(device, engine);
    } catch (const std::exception&) {
    }
    return StandIn::did(device.name +
                        " unlocked without its passcode (they let Tolvane act for them in Settings › Automation). "
                        "Take a screenshot to continue, and call request_human_action again if you asked for more "
                        "than unlocking it.");
}

StandIn standInRun(const DeviceRecord& asked, AgentHost& host) {
    // Checked before a session is sought, so a device whose mirroring was stopped gets no input
    // from this run.
    if (host.isMirroringStopped(asked)) {
        standInLog("mirroring " + asked.logTag() + " is stopped; did nothing");
        return StandIn::mirrorStopped();
    }
    std::optional<std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>>> session;
    try {
        session = resolved(asked.udid.text(), host);
    } catch (const std::exception&) {
        standInLog("no session with " + asked.logTag() + "; did nothing");
        return StandIn::unreachable();
    }
    // Both refer into session, which lives to the end of the run and keeps the engine alive. From
    // here on the session's record is used, not the one passed in.
    const auto& device = session->first;
    const auto& engine = session->second;
    const auto store = ActForUser::shared();

    // The lock comes first: while the device reads as locked, its screen isn't searched for
    // prompts. A lock state that can't be read falls through to the prompt search.
    if (standInIsLocked(*engine) == std::optional<bool>(true)) {
        const auto handling = store->handling("passcode", device.udid.text());
        if (std::holds_alternative<ActForUser::Handling::TypesSecret>(handling.value))
            return unlockWithSavedPasscode(device, engine, *store);
        if (std::holds_alternative<ActForUser::Handling::NeedsSecret>(handling.value))
            return StandIn::needsSecret(SavedSecretKind::passcode, true);
        // Any other handling leaves a locked device to the user, even one that lets the agent
        // answer, as that is for prompts.
        return StandIn::userOnly(device.name + " is locked.");
    }

    const auto match = standInPrompt(*engine);
    if (!match) return StandIn::nothing();
    const auto handling = store->handling(match->kind, device.udid.text());
    if (const auto* types = std::get_if<ActForUser::Handling::TypesSecret>(&handling.value)) {
        // Asked only where a secret would be typed: an app can show a prompt with the same words,
        // and the secret would then go to the app.
        if (!promptIsIOSOwn(engine, nullptr)) {
            standInLog("a " + kindWord(types->kind) + " prompt on " + device.logTag() + " isn't iOS's own; typed nothing");
            return StandIn::failed("The " + kindWord(types->kind) + " prompt on " + device.name +
                                   " isn't iOS's own (an app is in front), so Tolvane didn't enter the saved one.");
        }
        // Two kinds go along: the secret to type, and the prompt that must be gone afterwards.
        return enterSavedSecret(types->kind, match->kind, device, engine, *store);
    }
    if (const auto* needs = std::get_if<ActForUser::Handling::NeedsSecret>(&handling.value))
        return StandIn::needsSecret(needs->kind, false);
    if (std::holds_alternative<ActForUser::Handling::AgentAnswers>(handling.value))
        return StandIn::agentAnswers("⚠️ " + match->reason +
                                     " The user lets you answer it for them (Settings › Automation): call "
                                     "handle_alert action=accept (or dismiss). Tolvane didn't ask them.");
    return StandIn::userOnly(match->reason);
}

}  // namespace

std::string kindWord(SavedSecretKind kind) {
    return kind == SavedSecretKind::appleAccount ? "Apple Account password" : "passcode";
}

StandIn standIn(const DeviceRecord& device, AgentHost& host) {
    const auto udid = device.udid.text();
    bool started = false;
    // The lookup and the insertion share one write, so two callers at the same moment can't both
    // start a run and type the passcode twice.
    auto run = runningStandIns().write([&](std::map<std::string, Task<StandIn>>& runs) {
        auto found = runs.find(udid);
        if (found != runs.end()) {
            standInLog(device.logTag() + " is being acted on already; joined that run");
            return found->second;
        }
        started = true;
        // The run copies the device record but borrows the host through this pointer, so the host
        // must outlive the run.
        AgentHost* hostPointer = &host;
        auto task = Task<StandIn>::detached(
            [device, hostPointer] {
                try {
                    return standInRun(device, *hostPointer);
                } catch (const std::exception& error) {
                    // Every step catches what it expects; this keeps the
                    // promise that a run ends in an outcome.
                    standInLog("acting on " + device.logTag() + " failed: " + displayDescription(error));
                    return StandIn::failed("Tolvane couldn't act for the user on " + device.name + ": " +
                                           displayDescription(error));
                }
            },
            "tolvane.actforuser");
        // Added before the lock is released. The removal below needs the same lock and comes
        // later, so even a run that ends at once is in the map before it is taken out.
        runs.emplace(udid, task);
        return task;
    });
    StandIn outcome;
    try {
        // The run turns its own errors into outcomes; this catch covers the waiting itself, so the
        // caller still gets a StandIn.
        outcome = run.value();
    } catch (const std::exception& error) {
        outcome = StandIn::failed("Tolvane couldn't act for the user on " + device.name + ": " +
                                  displayDescription(error));
    }
    // Only the caller that started the run removes it, and only if the entry is still that run, so
    // a newer one for the same device stays in place.
    if (started) {
        runningStandIns().write([&](std::map<std::string, Task<StandIn>>& runs) {
            auto found = runs.find(udid);
            if (found != runs.end() && found->second.sameTask(run)) runs.erase(found);
        });
    }
    return outcome;
}

StandIn unlockWithSavedPasscode(const DeviceRecord& device, const std::shared_ptr<DeviceEngine>& engine,
                                ActForUser& store) {
    const auto passcode = store.savedSecret(SavedSecretKind::passcode, device.udid.text());
    // The store is asked again here, so a passcode that has gone since the handling was decided is
    // reported as needed.
    if (!passcode) return StandIn::needsSecret(SavedSecretKind::passcode, true);
    try {
        // An engine that unlocks its own way takes the passcode directly and skips the Home
        // presses and the keypad; the check afterwards is the same.
        if (auto* unlocking = dynamic_cast<PasscodeUnlocking*>(engine.get())) {
            unlocking->unlock(*passcode);
            return checkUnlock(device, *engine, store);
        }
        // The first Home opens a device that needs no passcode after all, and the passcode is then
        // never typed.
        engine->press(HardwareButton::home);
        standInPause(standInFirstPause);
        if (standInIsLocked(*engine) == std::optional<bool>(false)) return openedWithoutPasscode(device, *engine);
        // Each attempt presses Home and waits up to 2.5 s for the keypad, so with the press above
        // Home is pressed at most three times. The 0 in the pair only fills the place lookUntil
        // expects.
        for (int attempt = 0; attempt < 2; ++attempt) {
            engine->press(HardwareButton::home);
            const bool shown =
                lookUntil(standInKeypadWait, [&] { return std::make_pair(passcodeKeypadShown(engine), 0); }).first;
            if (shown) {
                typePasscode(*passcode, device, *engine);
                return checkUnlock(device, *engine, store);
            }
            // The device may have opened without showing a keypad; another Home would then act on
            // an unlocked device.
            if (standInIsLocked(*engine) == std::optional<bool>(false))
                return openedWithoutPasscode(device, *engine);
        }
        standInLog("no passcode keypad on " + device.logTag() + " after Home; typed nothing");
        return StandIn::failed("Tolvane couldn't bring up " + device.name +
                               "'s passcode keypad to unlock it, so it typed nothing.");
    } catch (const Untypable& untypable) {
        // Untypable is a std::exception too, so its handler must stand before the general one, or
        // the user would lose the message that explains why the secret can't be typed.
        standInLog("the saved passcode for " + device.logTag() + " wasn't typed (" +
                   Untypable::description(untypable.why) + "); typed nothing");
        return StandIn::failed(untypable.message(device));
    } catch (const std::exception& error) {
        // An error on the way doesn't prove the passcode wrong, so this handler leaves it saved.
        standInLog("unlocking " + device.logTag() + " failed: " + displayDescription(error));
        return StandIn::failed("Tolvane couldn't unlock " + device.name + ": " + displayDescription(error));
    }
}

bool passcodeKeypadShown(const std::shared_ptr<DeviceEngine>& engine) {
    try {
        const auto tree = engine->accessibilityTree(true);
        // A lone text field counts as well as a keypad, since a passcode with letters is entered
        // in a field. Either must belong to iOS itself.
        if ((showsPasscodeKeypad(tree) || hasSingleTextField(tree)) && promptIsIOSOwn(engine, &tree)) return true;
    } catch (const std::exception&) {
    }
    // When the tree can't be read or doesn't settle it, the words on the screen decide.
    const auto match = standInPrompt(*engine);
    return match && match->kind == "passcode";
}

void typePasscode(const std::string& passcode, const DeviceRecord& device, DeviceEngine& engine) {
    // The keypad and keystroke ways press Return only for a passcode that isn't numeric, one such
    // as "ab12"; a numeric one is left to submit itself.
    const bool submitsItself = isNumericPasscode(passcode);
    if (typeOnKeypad(passcode, engine)) {
        if (!submitsItself) engine.type("\n");
        return;
    }
    // Each way is tried only after the one before returned false. tapKeys leaves Return to its
    // caller, so it is pressed here whatever the passcode.
    if (tapKeys(passcode, engine)) {
        engine.type("\n");
        return;
    }
    // The last way: it throws Untypable where the others return false, and the callers turn that
    // into a failed outcome.
    typeSecretAsKeys(passcode, SavedSecretKind::passcode, device.udid.text(), engine, !submitsItself);
}

StandIn enterSavedSecret(SavedSecretKind kind, const std::string& promptKind, const DeviceRecord& device,
                         const std::shared_ptr<DeviceEngine>& engine, ActForUser& store) {
    const auto secret = store.savedSecret(kind, device.udid.text());
    if (!secret) return StandIn::needsSecret(kind, false);
    const auto word = kindWord(kind);
    try {
        // The Apple Account password is never tried on the passcode keypad, and it is followed by
        // Return whichever way it is typed.
        if (kind == SavedSecretKind::appleAccount) {
            if (tapKeys(*secret, *engine))
                engine->type("\n");
            else
                typeSecretAsKeys(*secret, kind, device.udid.text(), *engine, true);
        } else {
            typePasscode(*secret, device, *engine);
        }
    } catch (const Untypable& untypable) {
        standInLog("the saved " + word + " for " + device.logTag() + " wasn't typed (" +
                   Untypable::description(untypable.why) + "); typed nothing");
        return StandIn::failed(untypable.message(device));
    } catch (const std::exception& error) {
        // The secret may not have been entered in full, so it stays saved and the prompt isn't
        // checked.
        standInLog("typing the saved " + word + " on " + device.logTag() + " failed: " + displayDescription(error));
        return StandIn::failed("Tolvane couldn't type the user's " + word + " on " + device.name + ": " +
                               displayDescription(error));
    }
    // No lock state tells whether this secret worked, so the prompt going away within 5 s is taken
    // as the sign.
    const bool gone =
        lookUntil(standInCheckWait, [&] { return std::make_pair(promptGone(promptKind, *engine), 0); }).first;
    if (gone)
        return StandIn::did("Tolvane entered the " + word +
                            " the user saved for it (they let it act for them in Settings › Automation; it never "
                            "shows it to you). Take a screenshot to continue.");
    // The Apple Account password is removed without naming a device, while a passcode is removed
    // for this UDID alone.
    if (kind == SavedSecretKind::appleAccount)
        store.removeAppleAccountPassword();
    else
        store.removePasscode(device.udid.text());
    standInLog("a saved " + word + " left its prompt on " + device.udid.text() + "; forgotten");
    return StandIn::failed(device.name + " still asks after Tolvane entered the user's saved " + word +
                           ", so it may be wrong: Tolvane forgot it.");
}

bool promptIsIOSOwn(const std::shared_ptr<DeviceEngine>& engine, const AccessibilityTree* given) {
    if (engine->device().isAndroid()) return false;
    std::optional<AccessibilityTree> read;
    // Declared outside the branch because given points into it for the rest of the function.
    if (!given) {
        try {
            read = engine->accessibilityTree(true);
        } catch (const std::exception&) {
            return false;
        }
        given = &*read;
    }
    const AccessibilityTree::Node* application = nullptr;
    // The first node that has a process ID or is an Application stands for the app in front.
    // Without such a node the answer is no.
    for (const auto& node : given->nodes)
        if (node.pid || node.type == "Application") {
            application = &node;
            break;
        }
    if (!application) return false;
    std::optional<std::int64_t> pid = application->pid;
    // Zero and negative process IDs name no single process, so they count as none.
    if (pid && *pid <= 0) pid.reset();
    const auto label = application->label.value_or("");
    // A secret goes only where the system is positively in front: an app
    // that can't be made out at all is not taken for the Home Screen.
    if (label.empty()) {
        // With neither a label nor a process ID nothing tells what is in front, so the answer is
        // no. With an ID alone, the engine must also find the path of that process.
        if (!pid) return false;
        try {
            if (!engine->processPath(*pid)) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    const auto found = foregroundIdentity(label, pid, true, engine);
    if (found.app.kind == ForegroundApp::Kind::springBoard) return true;
    const auto& bundle = found.app.identity.bundleID;
    // Searching from position 0 backwards makes this a prefix test: "com.apple.Preferences"
    // passes, "org.com.apple.x" doesn't, and an app without a known bundle ID is refused.
    return bundle && bundle->rfind("com.apple.", 0) == 0;
}

// A prompt of another kind counts as gone too: when one prompt is answered and a different one
// follows, the secret did its work.
bool promptGone(const std::string& promptKind, DeviceEngine& engine) {
    const auto match = standInPrompt(engine);
    return !match || match->kind != promptKind;
}

}  // namespace tolvane::TolvaneTools
