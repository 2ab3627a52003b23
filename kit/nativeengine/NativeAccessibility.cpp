// The accessibility tree of a real device, asked of the bridge ("ax_tree"):
// one exchange, the cached newest tree, the loop that decides whether a tree
// still shows the screen after input and new pictures, the cover check
// against the picture, and pressing an element through accessibility.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "foundation/JsonMembers.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

namespace {

// How long after an input ended its effect is taken to show, and how far a
// tree's "as of" time may lie after the picture it describes.
constexpr double inputShowsAfter = 0.6;
constexpr double asOfSlack = 0.9;
// The loop's budget while the bridge builds a tree or waits for the device.
constexpr double busyBudget = 10.0;
// How many pictures from after a tree, each hiding its elements, say
// something is drawn over it; how long a picture stands still before it is
// taken as the screen (at least: a stream that sends a picture every few
// seconds stands still longer between two); and how long the stream may
// send nothing at all after a picture was asked for before the pictures
// are left unheard.
constexpr int coverJudgingPictures = 3;
constexpr double pictureSettles = 1.0;
constexpr double noPictureWait = busyBudget;
// The tree feed counts as running this long after a request.
constexpr double feedRunsFor = 25.0;
// Background preparation is left out this soon after a request.
constexpr double preparedFor = 15.0;

bool flagIn(const nlohmann::json& reply, const char* key) { return jsonmember::flag(reply, key).value_or(false); }

std::optional<double> secondsIn(const nlohmann::json& reply, const char* key) {
    const auto milliseconds = jsonmember::real(reply, key);
    if (!milliseconds) return std::nullopt;
    return *milliseconds / 1000.0;
}

// An element's object id as the bridge takes it: decimal digits, an
// optional leading "+", a value above 0.
bool isPressableObject(std::string_view id) {
    if (id.starts_with('+')) id.remove_prefix(1);
    if (id.empty() || id.size() > 19) return false;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return id.find_first_not_of('0') != std::string_view::npos;
}

// How the picture answered whether it changed since a time.
enum class PictureAnswer { notNeeded, yes, no, unsure };

}  // namespace

NativeEngine::TreeAnswer NativeEngine::requestTree(std::optional<std::uint64_t> newerThan, bool refresh,
                                                   double wait) {
    const double waitSeconds = std::isfinite(wait) ? std::max(wait, 0.0) : 0.0;
    nlohmann::json body{{"op", "ax_tree"},
                        {"wait_ms", static_cast<std::int64_t>(std::min(waitSeconds, 3600.0) * 1000.0)}};
    if (newerThan) body["newer_than"] = *newerThan;
    if (refresh) body["refresh"] = true;
    state_->lock_.around([&] { state_->lastAccessibilityRequest_ = hostMediaTime(); });

    const auto reply = request(body, waitSeconds + 20);
    if (!reply.json.is_object())
        throw TolvaneError("Unexpected accessibility reply from " + state_->device_.name);
    const TreeState state{flagIn(reply.json, "building"), flagIn(reply.json, "asked")};
    if (flagIn(reply.json, "unchanged")) return {std::nullopt, state};

    const double now = hostMediaTime();
    std::uint64_t generation = 0;
    if (const auto found = jsonmember::unsignedWhole(reply.json, "generation")) generation = *found;
    const double age = secondsIn(reply.json, "age_ms").value_or(0);
    const double asOfAge = secondsIn(reply.json, "as_of_age_ms").value_or(age);
    const std::optional<bool> full = jsonmember::flag(reply.json, "full");

    // The caller already waits on a thread of its own, so the tree is read
    // here rather than on yet another one.
    const std::string_view data(reinterpret_cast<const char*>(reply.data.data()), reply.data.size());
    AccessibilityTree tree;
    try {
        tree = AccessibilityTree::fromJSON(data, generation, full, now - age, now - asOfAge);
    } catch (const AccessibilityTree::DecodeError& error) {
        throw TolvaneError(error.description());
    } catch (const nlohmann::json::exception&) {
        throw TolvaneError("accessibility tree: not an object");
    }

    state_->lock_.around([&] {
        tree = fittedToInnerScreen(std::move(tree));
        if (!state_->accessibility_ || state_->accessibility_->generation < tree.generation)
            state_->accessibility_ = tree;
    });
    checkReceivedTree(tree);
    return {std::move(tree), state};
}

AccessibilityTree NativeEngine::accessibilityTree(bool current) {
    const double began = hostMediaTime();
    const auto cached = state_->lock_.around([&] { return state_->accessibility_; });
    const auto answer = cached ? requestTree(cached->generation, false, 0) : requestTree(std::nullopt, false, 10);
    std::optional<AccessibilityTree> candidate = answer.tree ? answer.tree : cached;
    if (!candidate) throw TolvaneError(state_->device_.name + " hasn't sent its accessibility tree yet");
    if (!current) return coverChecked(std::move(*candidate));
    return currentTree(std::move(*candidate), answer.state, began);
}

AccessibilityTree NativeEngine::currentTree(AccessibilityTree candidate, TreeState state, double began) {
    bool refreshCounted = false;
    double refreshAskedAt = 0;
    for (bool firstPass = true;; firstPass = false) {
        this_task::checkCancellation();
        const double now = hostMediaTime();
        const auto [lastInput, inputBegan] =
            state_->lock_.around([&] { return std::pair(state_->lastInput_, state_->inputBegan_); });
        // The frame's own time: worked back from its age, read after `now`,
        // a frame that came just after the input could seem to come before it.
        const double shown = state_->video_->lastFrame();
        const double lastFrame = shown > 0 ? shown : -std::numeric_limits<double>::infinity();
        const double elapsed = now - began;
        const std::uint64_t generation = candidate.generation;
        const double receivedAt = candidate.receivedAt;
        const double asOf = candidate.asOf;

        if (!firstPass && refreshCounted && refreshAskedAt < receivedAt)
            state_->lock_.around([&] {
                if (!state_->answeredTree_ || state_->answeredTree_->generation < generation)
                    state_->answeredTree_ = State::AnsweredTree{generation, refreshAskedAt};
            });

        double validFrom = asOf - asOfSlack;
        state_->lock_.around([&] {
            if (state_->answeredTree_ && state_->answeredTree_->generation == generation)
                validFrom = std::max(validFrom, state_->answeredTree_->askedAt);
        });
        if (lastInput > 0 && lastInput + inputShowsAfter <= asOf)
            validFrom = std::max(validFrom, lastInput + inputShowsAfter);

        PictureAnswer picture = PictureAnswer::notNeeded;
        if (lastFrame > validFrom) {
            switch (state_->video_->checkPicture(validFrom)) {
                case PictureCheck::same: picture = PictureAnswer::no; break;
                case PictureCheck::changed: picture = PictureAnswer::yes; break;
                case PictureCheck::moving: picture = PictureAnswer::unsure; break;
            }
        }

        enum class Next { accept, giveUp, ask };
        Next next = Next::ask;
        bool refresh = false;
        const double budget = state.building || state.asked ? busyBudget : accessibilityBudget;
        if (refreshCounted && lastInput <= refreshAskedAt && receivedAt > refreshAskedAt) {
            next = Next::accept;
        } else if (lastInput > asOf - asOfSlack) {
            if (lastFrame < inputBegan && now - lastInput >= inputShowsAfter)
                next = Next::accept;
            else if (elapsed >= budget)
                next = Next::giveUp;
            else
                refresh = !refreshCounted && now - lastInput >= inputShowsAfter;
        } else if (state.building) {
            if (elapsed >= busyBudget) next = Next::giveUp;
        } else if (picture == PictureAnswer::notNeeded || picture == PictureAnswer::no) {
            next = Next::accept;
        } else if (picture == PictureAnswer::unsure &&
                   (now - receivedAt < 3 || lastFrame <= receivedAt + 0.05)) {
            next = Next::accept;
        } else if (elapsed >= 2) {
            next = Next::accept;
        } else {
            refresh = !refreshCounted;
        }

        if (next == Next::accept) return coverChecked(std::move(candidate));
        if (next == Next::giveUp) {
            candidate.isLikelyStale = true;
            return candidate;
        }
        auto answer = requestTree(generation, refresh, 0.25);
        if (refresh && (answer.tree || answer.state.asked)) {
            refreshCounted = true;
            refreshAskedAt = now;
        }
        if (answer.tree) candidate = std::move(*answer.tree);
        state = answer.state;
    }
}

AccessibilityTree NativeEngine::coverChecked(AccessibilityTree tree) {
    if (isTVOrWatch() || tree.isLikelyStale) return tree;
    if (state_->lock_.around([&] { return state_->status_.phase; }) != EngineStatus::Phase::streaming)
        return tree;
    const Size screen = screenPoints();
    const auto turns = state_->lock_.around([&] { return state_->orientationTurns_; });
    const AccessibilityTree& reading = tree;
    const auto hidden = [&] {
        return state_->video_->hides(tree, screen, state_->device_.logTag(),
                                     [&](const Rect& rect) { return reading.pictureRect(rect, turns, screen); });
    };
    if (!hidden()) return tree;
    // The stream shows a change moments after the device describes it (an
    // app just launched, an encoder on a busy machine, a stream that sends
    // a picture every few seconds): a picture from before the tree may be a
    // screen the tree no longer describes, and one still moving may be on
    // its way to it, drawn before the tree and sent late. Only pictures from
    // after the tree judge, each asked for once the last was judged, so
    // that the one that answers is drawn then: a few in a row, all hiding,
    // or one that then stands still, longer than the stream's own pace
    // between its last two pictures. How soon they come is the stream's;
    // the clock only ends a wait for a stream that sends nothing at all.
    const double newerThan = tree.asOf + asOfSlack;
    double judged = 0;  // the media time of the last picture judged
    int hiding = 0;
    if (state_->video_->lastFrame() < newerThan) refreshPicture();
    double giveUpAt = hostMediaTime() + noPictureWait;
    for (;;) {
        const double shown = state_->video_->lastFrame();
        const double now = hostMediaTime();
        if (shown >= newerThan && shown > judged) {
            judged = shown;
            if (!hidden()) return tree;
            if (++hiding >= coverJudgingPictures) break;
            refreshPicture();
            giveUpAt = now + noPictureWait;
        } else if (hiding > 0) {
            // With no picture before it, the stream's pace is unknown: a
            // first picture late on a slow stream stands still as long.
            const double before = state_->video_->frameBeforeLast();
            const double pace = before > 0 ? shown - before : 0.6 * noPictureWait;
            if (now - shown >= std::max(pictureSettles, 1.5 * pace)) break;
        }
        if (now >= giveUpAt || this_task::isCancelled()) return tree;
        pause(0.05);
    }
    tree.isCovered = true;
    return tree;
}

std::optional<AccessibilityTree> NativeEngine::newerAccessibilityTree(const AccessibilityTree& than, double within) {
    try {
        auto answer = requestTree(than.generation, true, within);
        if (answer.tree) return coverChecked(std::move(*answer.tree));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<AccessibilityTree> NativeEngine::accessibilityTreeIfRunning() {
    const auto [cached, lastRequest] = state_->lock_.around(
        [&] { return std::pair(state_->accessibility_, state_->lastAccessibilityRequest_); });
    if (!cached || hostMediaTime() - lastRequest >= feedRunsFor) return std::nullopt;
    // By name: clang 14 (the fuzz build's) lets no lambda capture a
    // structured binding.
    const auto generation = cached->generation;
    auto candidate = [&]() -> std::optional<AccessibilityTree> {
        try {
            return requestTree(generation, false, 0).tree;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    if (!candidate) candidate = state_->lock_.around([&] { return state_->accessibility_; });
    if (!candidate) candidate = cached;
    const double lastInput = state_->lock_.around([&] { return state_->lastInput_; });
    if (candidate->asOf < lastInput + inputShowsAfter) return std::nullopt;
    return coverChecked(std::move(*candidate));
}

void NativeEngine::prepareAccessibility() {
    const bool starts = state_->lock_.around([&] {
        if (state_->preparingAccessibility_) return false;
        if (state_->accessibility_ && hostMediaTime() - state_->lastAccessibilityRequest_ <= preparedFor)
            return false;
        state_->preparingAccessibility_ = true;
        return true;
    });
    if (!starts) return;
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    Task<void>::spawn(
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            try {
                self->accessibilityTree(false);
            } catch (...) {
            }
            self->state_->lock_.around([&] { self->state_->preparingAccessibility_ = false; });
        },
        "tolvane.native.tree");
}

std::optional<double> NativeEngine::lastInputTime() const {
    return state_->lock_.around([&] { return state_->lastInput_; });
}

AccessibilityPress NativeEngine::press(const AccessibilityTree::Node& node, const AccessibilityTree& tree) {
    if (isTVOrWatch()) return AccessibilityPress::notPressed;
    const auto pid = tree.processID(node);
    if (!pid || !isPressableObject(node.objectID)) return AccessibilityPress::notPressed;
    markInput();
    const std::string opening = logPrefix() + "accessibility press of a " + node.type;
    try {
        const auto reply = request({{"op", "ax_press"}, {"pid", *pid}, {"object", node.objectID}}, 6);
        AccessibilityPress result = AccessibilityPress::notPressed;
        if (flagIn(reply.json, "pressed"))
            result = AccessibilityPress::pressed;
        else if (flagIn(reply.json, "unconfirmed"))
            result = AccessibilityPress::unconfirmed;
        if (result == AccessibilityPress::pressed)
            Log::info(opening + ": pressed");
        else
            Log::info(opening + ": " + (result == AccessibilityPress::unconfirmed ? "unconfirmed" : "notPressed") +
                      " (" + reply.json.dump() + ")");
        return result;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::info(opening + " failed: " + error.what());
        return AccessibilityPress::notPressed;
    }
}

}  // namespace tolvane
