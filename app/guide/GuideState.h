#pragma once
// What the connection guide shows for a stage, and the few timed reactions
// that move its scene along: the phase on screen follows the stage a moment
// later, the Developer Mode steps advance by themselves, and the looping
// animations may run for a minute after each change. Plain values over a
// clock in seconds that the caller passes in, so that every rule is checked
// without a window and without waiting.
//
//   GuideState state;
//   state.setStage(*model->connectionGuide().stage(), clock());
//   state.advance(clock());          // whenever state.nextDeadline() is due
#include <map>
#include <optional>
#include <string>

#include "appmodel/ConnectionStage.h"

namespace tolvane {

namespace Guide {

// What the scene shows: no device, a device being connected, the
// Developer Mode walkthrough, a device that became ready.
enum class Phase { waiting, connecting, guide, ready };
enum class Platform { apple, android };
// The dots on the connection line.
enum class Flow { none, invite, data };

// What the drawn phone's own screen shows.
struct Glyph {
    enum class Kind { clock, connecting, step, restarting, connected };
    Kind kind = Kind::clock;
    int step = 0;  // for `step`: 0 to 3
    bool operator==(const Glyph&) const = default;
};

// The values the guide takes from its stage alone.
struct StageFacts {
    Phase phase = Phase::waiting;
    std::optional<DeviceRecord> record;
    std::optional<std::string> name;
    std::optional<std::string> udid;
    bool isIPad = false;
    bool cabled = true;
    std::optional<int> pinnedStep;
    bool restarting = false;
    bool waiting = true;
    bool connecting = false;
};
StageFacts factsOf(const ConnectionStage& stage);

std::string platformKey(Platform platform);  // "apple", "android"
std::optional<Platform> platformNamed(const std::string& key);

// The texts, in the app's base language.
struct Texts {
    std::string title;
    std::optional<std::string> subtitle;
    // What a first-timer on this system needs before a device can connect.
    std::optional<std::string> help;
    std::string windowTitle;
    std::string windowSubtitle;
    std::string waitingLine;  // the checklist's
    std::string deviceLabel;  // over the drawn phone
    std::string checklistName;
};
Texts textsOf(const ConnectionStage& stage, Platform platform);

}  // namespace Guide

class GuideState {
  public:
    using Phase = Guide::Phase;

    // How long the waiting scene stays after a device came.
    static constexpr double phaseDelay = 0.25;
    static constexpr double firstStepHold = 2.8;
    static constexpr double stepHold = 2.2;
    // How long looping animations may run after a change.
    static constexpr double loopTime = 60;

    explicit GuideState(bool reduceMotion = false);

    // The guide appears with its stage, at `now`.
    void start(const ConnectionStage& stage, bool appearsActive, double now);
    void setStage(const ConnectionStage& stage, double now);
    void setActive(bool appearsActive, double now);
    void setHovering(bool hovering, double now);
    void setReduceMotion(bool reduceMotion) { reduceMotion_ = reduceMotion; }
    // Runs every reaction that is due at `now`.
    void advance(double now);
    // When the next reaction falls due, if one is waiting.
    std::optional<double> nextDeadline() const;

    const ConnectionStage& stage() const { return stage_; }
    const Guide::StageFacts& facts() const { return facts_; }
    Phase shown() const { return shown_; }
    int plugs() const { return plugs_; }
    int step() const { return step_; }
    bool opening() const { return opening_; }
    bool hovering() const { return hovering_; }
    bool loopsRun() const { return loopsRun_; }
    bool appearsActive() const { return active_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool paused() const { return hovering_ || facts_.pinnedStep.has_value(); }

    // When `shown`, `plugs` and `step` last changed (for the animations
    // they start); none before their first change.
    std::optional<double> shownChangedAt() const { return shownAt_; }
    std::optional<double> plugsChangedAt() const { return plugsAt_; }
    std::optional<double> stepChangedAt() const { return stepAt_; }
    Phase previousShown() const { return previousShown_; }

    // What the scene draws from the state.
    Guide::Glyph glyph() const;
    double screenLead() const { return opening_ ? 0.6 : 0; }
    bool lineFilled() const;
    Guide::Flow flow() const;
    bool showsCable() const { return shown_ == Phase::waiting || facts_.cabled; }
    bool cablePlugged() const { return shown_ != Phase::waiting; }
    bool showsChecklist() const { return shown_ == Phase::guide; }

    // The reveal requests, by device.
    std::optional<std::string> revealingUDID;
    std::map<std::string, std::string> revealNotes;

  private:
    void setShown(Phase phase, double now);
    void setStep(int step, double now);
    void restartPhaseTask(double now);
    void restartStepTask(double now);
    void restartLoopTask(double now);

    ConnectionStage stage_;
    Guide::StageFacts facts_;
    bool reduceMotion_ = false;
    bool active_ = true;
    bool started_ = false;
    Phase shown_ = Phase::waiting;
    Phase previousShown_ = Phase::waiting;
    int plugs_ = 0;
    int step_ = 0;
    bool opening_ = false;
    bool hovering_ = false;
    bool loopsRun_ = true;
    std::optional<double> shownAt_, plugsAt_, stepAt_;
    std::optional<double> phaseDue_, stepDue_, loopDue_;
};

}  // namespace tolvane
