/*
 * Decides what the connection guide shows and when. factsOf() and textsOf() read a ConnectionStage
 * without keeping anything; GuideState holds those facts, the phase and step on show, and up to
 * three deadlines, for the phase, the step and the loops. Events such as a new stage set or clear
 * deadlines, and advance() carries out those that have come due, so its owner has to call it again
 * once nextDeadline() is reached. Time enters through the now arguments, which must not mix
 * different clocks.
 */
#include "guide/GuideState.h"

#include <algorithm>

namespace tolvane {

namespace Guide {

StageFacts factsOf(const ConnectionStage& stage) {
    StageFacts facts;
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            // record and udid keep their defaults here, so code that uses them has to cope with a
            // device known by name alone, as textsOf() does for the window's subtitle.
            if constexpr (std::is_same_v<Case, ConnectionStage::Restarting>) {
                facts.phase = Phase::guide;
                facts.name = value.device.name;
                facts.isIPad = value.device.isIPad;
                facts.cabled = value.device.isUSB;
                facts.pinnedStep = 3;
                facts.restarting = true;
            } else if constexpr (std::is_same_v<Case, ConnectionStage::Waiting>) {
                facts.phase = Phase::waiting;
            } else {
                if constexpr (std::is_same_v<Case, ConnectionStage::Connecting>)
                    facts.phase = Phase::connecting;
                if constexpr (std::is_same_v<Case, ConnectionStage::Ready>) facts.phase = Phase::ready;
                if constexpr (std::is_same_v<Case, ConnectionStage::DeveloperMode>) {
                    facts.phase = Phase::guide;
                    // A pinned step keeps the walkthrough from moving on by itself, as
                    // restartStepTask() sets no deadline while there is one.
                    if (value.afterRestart) facts.pinnedStep = 3;
                }
                facts.record = value.device;
                facts.name = value.device.name;
                facts.udid = value.device.udid.text();
                facts.isIPad = value.device.isIPad();
                // On usbmuxd's cable, or an Android phone's.
                facts.cabled = value.device.isUSB();
            }
        },
        stage.stage);
    facts.waiting = facts.phase == Phase::waiting;
    facts.connecting = facts.phase == Phase::connecting;
    return facts;
}

std::string platformKey(Platform platform) {
    return platform == Platform::android ? "android" : "apple";
}

std::optional<Platform> platformNamed(const std::string& key) {
    // The match is exact: a key in other letter case, or an empty one, gives nullopt.
    if (key == "apple") return Platform::apple;
    if (key == "android") return Platform::android;
    return std::nullopt;
}

Texts textsOf(const ConnectionStage& stage, Platform platform) {
    const auto facts = factsOf(stage);
    const std::string name = facts.name.value_or(std::string());
    Texts texts;
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ConnectionStage::Connecting>) {
                texts.title = "Connecting to " + name + "…";
            } else if constexpr (std::is_same_v<Case, ConnectionStage::DeveloperMode>) {
                texts.title = name + " needs Developer Mode";
            } else if constexpr (std::is_same_v<Case, ConnectionStage::Restarting>) {
                texts.title = "Waiting for " + name + " to restart…";
            } else if constexpr (std::is_same_v<Case, ConnectionStage::Ready>) {
                texts.title = name + " is ready";
                texts.subtitle = "Mirroring starts in a moment.";
            } else {
                texts.title = "Connect a device";
                texts.subtitle = platform == Platform::android
                                     ? "Turn on USB debugging and plug the phone in. adb needs udev rules "
                                       "that let it reach the phone."
                                     : "Plug in an iPhone or iPad with iOS 27 or later, unlock it and tap "
                                       "Trust. usbmuxd must be running.";
                texts.help =
                    platform == Platform::android
                        ? "First time? USB debugging lets this computer control the phone through adb. It is in "
                          "Settings \u203A Developer options, which show up once you tap Build number seven times "
                          "(Settings \u203A About phone). On Debian, the android-sdk-platform-tools-common package "
                          "brings adb's udev rules, which let adb open the phone."
                        : "First time? Debian's usbmuxd package reaches iPhones and iPads over USB. Once it is "
                          "installed, its service (usbmuxd.service) starts by itself when a device is plugged in; "
                          "systemctl status usbmuxd shows whether it runs.";
            }
        },
        stage.stage);
    const bool showsAndroid = facts.waiting && platform == Platform::android;
    texts.windowTitle = facts.name ? name : std::string("Tolvane");
    texts.windowSubtitle = facts.record ? facts.record->subtitle() : std::string();
    if (!facts.name)
        texts.waitingLine = "Waiting…";
    else if (facts.restarting)
        texts.waitingLine = "Waiting for " + name + " to restart…";
    else
        texts.waitingLine = "Waiting for " + name + "…";
    texts.deviceLabel = facts.name ? name : showsAndroid ? "Android phone" : "iPhone or iPad";
    texts.checklistName = facts.name ? name : facts.isIPad ? "iPad" : "iPhone";
    return texts;
}

}  // namespace Guide

GuideState::GuideState(bool reduceMotion) : reduceMotion_(reduceMotion) {}

void GuideState::start(const ConnectionStage& stage, bool appearsActive, double now) {
    stage_ = stage;
    facts_ = Guide::factsOf(stage);
    active_ = appearsActive;
    started_ = true;
    if (facts_.pinnedStep) setStep(*facts_.pinnedStep, now);
    restartPhaseTask(now);
    restartStepTask(now);
    restartLoopTask(now);
    advance(now);
}

void GuideState::setStage(const ConnectionStage& stage, double now) {
    if (stage == stage_ && started_) return;
    const auto before = facts_;
    const bool pausedBefore = paused();
    stage_ = stage;
    facts_ = Guide::factsOf(stage);
    if (!started_) {
        start(stage, active_, now);
        return;
    }
    // A new phase during the hold starts the hold anew. If connecting arrives at 10.0 s and the
    // guide at 10.2 s with the first still pending, the picture goes straight from waiting to the
    // guide, phaseDelay after 10.2 s.
    if (facts_.phase != before.phase) restartPhaseTask(now);
    if (facts_.pinnedStep != before.pinnedStep && facts_.pinnedStep) setStep(*facts_.pinnedStep, now);
    // Another device begins at the first step unless its stage pins one.
    if (facts_.udid != before.udid) setStep(facts_.pinnedStep.value_or(0), now);
    if (paused() != pausedBefore) restartStepTask(now);
    advance(now);
}

void GuideState::setActive(bool appearsActive, double now) {
    if (appearsActive == active_) return;
    active_ = appearsActive;
    restartLoopTask(now);
    advance(now);
}

// When the pointer leaves, the step gets its full hold again rather than the rest of the old one.
void GuideState::setHovering(bool hovering, double now) {
    if (hovering == hovering_) return;
    const bool pausedBefore = paused();
    hovering_ = hovering;
    if (paused() != pausedBefore) restartStepTask(now);
}

void GuideState::restartPhaseTask(double now) {
    // Leaving waiting is put off by phaseDelay unless motion is reduced. If the device is gone
    // again before then, the phase is back at waiting, and advance() neither changes the picture
    // nor counts a plug-in.
    const bool holds = facts_.phase != Phase::waiting && shown_ == Phase::waiting && !reduceMotion_;
    phaseDue_ = holds ? now + phaseDelay : now;
}

void GuideState::restartStepTask(double now) {
    stepDue_.reset();
    if (shown_ != Phase::guide || hovering_ || facts_.pinnedStep) return;
    stepDue_ = now + (opening_ ? firstStepHold : stepHold);
}

void GuideState::restartLoopTask(double now) {
    // Loops run for loopTime after the window turns active or the shown phase changes, then rest
    // until the next such event.
    loopsRun_ = active_;
    loopDue_.reset();
    if (active_) loopDue_ = now + loopTime;
}

void GuideState::setShown(Phase phase, double now) {
    if (phase == shown_) return;
    previousShown_ = shown_;
    shown_ = phase;
    shownAt_ = now;
    // Outside the guide the step goes back, so the next walkthrough begins at the first one. A
    // hover left set would keep that walkthrough from advancing.
    if (phase != Phase::guide) {
        setStep(facts_.pinnedStep.value_or(0), now);
        hovering_ = false;
    }
    restartStepTask(now);
    restartLoopTask(now);
}

void GuideState::setStep(int step, double now) {
    // Setting the same step leaves stepAt_ and the running hold as they are.
    if (step == step_) return;
    step_ = step;
    stepAt_ = now;
    restartStepTask(now);
}

std::optional<double> GuideState::nextDeadline() const {
    std::optional<double> next;
    for (const auto& due : {phaseDue_, stepDue_, loopDue_})
        if (due && (!next || *due < *next)) next = due;
    return next;
}

// Works off deadlines in order of time; at a tie the phase goes before the step and the step
// before the loops. The cap on rounds ends a call that comes after a long gap, and what is still
// due waits for the next one.
void GuideState::advance(double now) {
    // Each reaction may start another; those due later wait for their time.
    for (int rounds = 0; rounds < 16; ++rounds) {
        const auto next = nextDeadline();
        if (!next || *next > now) return;
        // Reactions count from their deadline, not from the call: a step due at 8.0 s but handled
        // at 8.3 s starts the next hold at 8.0 s, so late wake-ups do not add up.
        const double at = *next;
        if (phaseDue_ && *phaseDue_ == at) {
            phaseDue_.reset();
            const Phase phase = facts_.phase;
            // The plug-in is counted when the picture leaves waiting, not when the stage arrives,
            // so plugsAt_ matches the change on show.
            if (phase != Phase::waiting && shown_ == Phase::waiting) {
                ++plugs_;
                plugsAt_ = at;
            }
            // Set ahead of setShown(), whose restartStepTask() reads it to choose firstStepHold
            // over stepHold.
            if (phase == Phase::guide && shown_ != Phase::guide) opening_ = true;
            setShown(phase, at);
        } else if (stepDue_ && *stepDue_ == at) {
            stepDue_.reset();
            opening_ = false;
            // Steps run from 0 to 4 and round again, while glyph() caps them at 3: steps 2, 3, 4,
            // 0 show the screens 2, 3, 3, 0.
            setStep((step_ + 1) % 5, at);
        } else if (loopDue_ && *loopDue_ == at) {
            loopDue_.reset();
            loopsRun_ = false;
        }
    }
}

Guide::Glyph GuideState::glyph() const {
    using Kind = Guide::Glyph::Kind;
    switch (shown_) {
        case Phase::waiting:
            return {Kind::clock};
        case Phase::connecting:
            return {Kind::connecting};
        case Phase::guide:
            if (facts_.restarting) return {Kind::restarting};
            return {Kind::step, std::min(step_, 3)};
        case Phase::ready:
            return {Kind::connected};
    }
    return {};
}

bool GuideState::lineFilled() const {
    // The line empties while a device restarts, though the guide stays on show.
    return shown_ == Phase::ready || (shown_ == Phase::guide && !facts_.restarting);
}

Guide::Flow GuideState::flow() const {
    switch (shown_) {
        case Phase::waiting:
            return Guide::Flow::invite;
        case Phase::guide:
            return Guide::Flow::none;
        default:
            return Guide::Flow::data;
    }
}

}  // namespace tolvane
