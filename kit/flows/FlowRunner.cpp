/*
 * Runs prepared flows through the injected call_ and builds the tree of step results, sending
 * events on the way. run() hands each step to runStep, which picks by the kind of action: tools
 * and checks go to runAttempts, blocks call runStep again one level deeper. Ordinary failures
 * become statuses in the results, while fatal ones and cancellation travel up as exceptions.
 * device_, secrets_ and folder_ are shared by all of this: run() sets them before the first step,
 * and nested flows change and restore the first two. Text is passed through hidden() while the
 * secrets it may hold are still in secrets_.
 */
#include "flows/FlowRunner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "flows/FlowTiming.h"
#include "flows/FlowVariables.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "toolfacts/ToolFacts.h"

namespace tolvane {
namespace {

using Status = FlowStepResult::Status;

double secondsSince(Clock::Instant start) {
    // The monotonic clock doesn't jump when the computer's time is set, which would stretch or cut
    // short the timeouts measured here.
    return std::chrono::duration<double>(Clock::shared()->monotonic() - start).count();
}

Clock::Instant now() { return Clock::shared()->monotonic(); }

std::string errorText(const std::exception& error) {
    // The most specific text wins: a call's own message, then a localized one, then what() for the
    // rest.
    if (const auto* failure = dynamic_cast<const FlowCallFailure*>(&error)) return failure->message;
    if (const auto* localized = dynamic_cast<const AppLocalizedError*>(&error)) return localized->localizedMessage();
    return error.what();
}

// A path a flow gives relative to where the run keeps its files.
bool isRelativePathText(const nlohmann::json& value) {
    // Values that are not text, empty text and paths starting with "/" or "~" don't count as
    // relative and so are passed on unchanged.
    const auto* text = value.get_ptr<const std::string*>();
    return text && !text->empty() && text->front() != '/' && text->front() != '~';
}

// The elements of a listing, or none when it holds no list of maps.
std::optional<std::vector<nlohmann::json>> listedElements(const std::optional<nlohmann::json>& data) {
    if (!data || !data->is_object()) return std::nullopt;
    const auto found = data->find("elements");
    if (found == data->end() || !found->is_array()) return std::nullopt;
    std::vector<nlohmann::json> elements;
    elements.reserve(found->size());
    for (const auto& element : *found) {
        // One entry of another kind voids the whole listing, as a partial one could make an
        // element look absent. An empty array is a valid answer and gives an empty list, not none.
        if (!element.is_object()) return std::nullopt;
        elements.push_back(element);
    }
    return elements;
}

std::string joinedDescriptions(const std::vector<nlohmann::json>& elements, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < elements.size() && i < most; ++i) {
        if (i > 0) out += "; ";
        out += FlowCheck::describe(elements[i]);
    }
    return out;
}

// The secrets of both lists, each once, longest first.
std::vector<std::string> mergedSecrets(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> merged = a;
    for (const auto& secret : b)
        if (std::find(merged.begin(), merged.end(), secret) == merged.end()) merged.push_back(secret);
    longestFirst(merged);
    return merged;
}

}  // namespace

void longestFirst(std::vector<std::string>& texts) {
    // The order matters when one secret holds another: with "pin" replaced ahead of "pin42", the
    // "42" would stay readable. Equal lengths keep their order.
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return text::graphemeCount(a) > text::graphemeCount(b);
    });
}

std::string flowFailureText(const FlowStepResult& result) {
    // Searched from the end, because the steps after a failure are only skipped and the last
    // failed one is what ended the block. Going down to the innermost failure replaces a text such
    // as "Time 2 of 3: step 2.1 failed." with the reason itself. Optional failures are passed
    // over.
    for (auto it = result.steps.rbegin(); it != result.steps.rend(); ++it)
        if (it->status == Status::failed) return flowFailureText(*it);
    return result.message.value_or("Failed.");
}

FlowRunner::FlowRunner(Call call) : call_(std::move(call)) {}

std::string FlowRunner::hidden(std::string text) const { return hiddenSecrets(std::move(text), secrets_); }

void FlowRunner::send(FlowEvent::Value event) {
    // Listening is optional: with no handler set, the event is dropped.
    if (onEvent) onEvent(FlowEvent{std::move(event)});
}

void FlowRunner::pause(double seconds) {
    // Checked even for a pause of zero, so a cancelled run stops between attempts whatever the
    // delay.
    this_task::checkCancellation();
    if (seconds > 0) this_task::sleep(std::chrono::nanoseconds(std::llround(seconds * 1e9)));
}

void FlowRunner::noteDevice(const FlowCallResult& result) {
    if (!result.device) return;
    // The two fields differ: deviceUsed_ is the first device reported and goes into the result.
    // device_ is filled only if nothing chose a device yet, and then keeps the later calls on the
    // one that answered first.
    if (!deviceUsed_) deviceUsed_ = result.device;
    if (!device_) device_ = result.device->udid;
}

FlowResult FlowRunner::run(const PreparedFlow& flow) {
    // Everything left by an earlier run is replaced before the first event. The secrets come first
    // of all, since titles and messages are hidden with them from the first step on.
    device_ = flow.device;
    deviceUsed_.reset();
    secrets_ = flow.secrets;
    longestFirst(secrets_);
    folder_.reset();
    if (artifacts) folder_ = folders_.runFolder(*artifacts, flow.name);

    send(FlowEvent::FlowStarted{flow});

    FlowResult result;
    result.name = flow.name;
    result.path = flow.path;
    result.startedAt = Clock::shared()->now();
    const Clock::Instant started = now();
    // After a failure the flow's later steps are reported, not run.
    const auto skipLaterSteps = [&](std::size_t failed) {
        // Each later step gets a result and a StepFinished at depth 0, with no StepStarted. The
        // steps inside a skipped block appear in its result but send no events.
        for (std::size_t k = failed + 1; k < flow.steps.size(); ++k) {
            result.steps.push_back(skipped(flow.steps[k], std::nullopt));
            send(FlowEvent::StepFinished{result.steps.back(), 0});
        }
    };

    for (std::size_t i = 0; i < flow.steps.size(); ++i) {
        const PreparedStep& step = flow.steps[i];
        const Clock::Instant stepStarted = now();
        FlowStepResult stepResult;
        try {
            stepResult = runStep(step, 0, std::nullopt);
        } catch (const FlowCallFailure& failure) {
            // runAttempts turns ordinary failures into results, so only fatal ones are expected
            // here; one of another kind isn't taken for the end of the flow and goes on to the
            // caller.
            if (!failure.fatal) throw;
            // Whatever the step's blocks had produced is dropped: the run
            // ends here, and the step shows only why.
            stepResult = FlowStepResult{step.number, hidden(step.title), step.kind, Status::failed,
                                        millisecondsSince(stepStarted), 1, hidden(failure.message), {}, {},
                                        std::nullopt, step.place};
            // The exception left runStep before it could send this event, so the step that was
            // started is closed here.
            send(FlowEvent::StepFinished{stepResult, 0});
            result.steps.push_back(stepResult);
            result.failure = FlowResult::Failure{step.number, *stepResult.message};
            result.stopped = true;
            skipLaterSteps(i);
            break;
        }
        result.steps.push_back(stepResult);
        // Passed and failed_optional steps both let the flow go on.
        if (stepResult.status != Status::failed) continue;
        result.failure = FlowResult::Failure{step.number, flowFailureText(stepResult)};
        skipLaterSteps(i);
        break;
    }

    // Left out after a fatal failure, which ended the run. Otherwise the picture is taken on the
    // device the flow was using, before anything else can change the screen.
    if (result.failure && !result.stopped && screenshotOnFailure) {
        nlohmann::json arguments = nlohmann::json::object();
        if (device_) arguments["device"] = *device_;
        try {
            const FlowCallResult shot = call_("take_screenshot", arguments, 60);
            if (!shot.images.empty()) result.failureScreenshot = FlowArtifacts::keepImage(folder_, shot.images.front(), "failure");
        } catch (const CancellationError&) {
            // Cancelling still ends the run; without this handler the next one could swallow it.
            throw;
        } catch (const std::exception&) {
            // A flow that failed is reported without its screenshot.
        }
    }

    result.device = deviceUsed_;
    result.passed = !result.failure.has_value();
    // Read after the screenshot, so the flow's duration includes the time that took.
    result.durationMs = millisecondsSince(started);
    send(FlowEvent::FlowFinished{result});
    return result;
}

FlowStepResult FlowRunner::runStep(const PreparedStep& step, int depth, std::optional<int> iteration) {
    send(FlowEvent::StepStarted{step, depth});
    const Clock::Instant started = now();
    // Starts as passed with 0 attempts; the method chosen below fills in the attempts and changes
    // the status on failure.
    FlowStepResult result{step.number, hidden(step.title), step.kind, Status::passed, 0, 0, std::nullopt, {}, {},
                          iteration, step.place};
    std::visit(
        [&](const auto& action) {
            using A = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<A, PreparedStep::Tool> || std::is_same_v<A, PreparedStep::Check>) {
                runAttempts(step, result);
            } else if constexpr (std::is_same_v<A, PreparedStep::RepeatSteps>) {
                runRepeat(step, action, depth, result);
            } else if constexpr (std::is_same_v<A, PreparedStep::Retry>) {
                runRetry(step, action, depth, result);
            } else {
                // Takes whatever kinds the branches above don't name, which works only for one
                // with a `flow` member. A new kind of action needs a branch of its own, here and
                // in skipped().
                runNestedFlow(step, action.flow, depth, result);
            }
        },
        step.action);
    result.durationMs = millisecondsSince(started);
    send(FlowEvent::StepFinished{result, depth});
    return result;
}

void FlowRunner::runAttempts(const PreparedStep& step, FlowStepResult& result) {
    // `retries` counts the attempts after the first: with 2 there are up to three, with a pause
    // after the first and the second.
    for (int attempt = 1; attempt <= step.retries + 1; ++attempt) {
        result.attempts = attempt;
        try {
            FlowCallResult answer;
            if (const auto* tool = std::get_if<PreparedStep::Tool>(&step.action)) {
                answer = toolAttempt(step, *tool);
            } else {
                const auto& check = std::get<PreparedStep::Check>(step.action);
                answer = evaluateCheck(check.check, check.absent, step.timeout.value_or(FlowCheck::defaultTimeout));
            }
            // A success replaces what a failed attempt left in the status and message, so only
            // `attempts` still shows that it took several.
            result.status = Status::passed;
            result.message = hidden(answer.text);
            result.images.clear();
            for (std::size_t i = 0; i < answer.images.size(); ++i) {
                // The name is made unique within the flow by what varies: the second of two images
                // from step 2.1, kind take_screenshot, in round 3 is "2.1-take_screenshot-2-3". A
                // single image outside a repeat is just "2.1-take_screenshot".
                std::string name = step.number + "-" + step.kind;
                if (answer.images.size() >= 2) name += "-" + std::to_string(i + 1);
                if (result.iteration) name += "-" + std::to_string(*result.iteration);
                result.images.push_back(FlowArtifacts::keepImage(folder_, answer.images[i], name));
            }
            return;
        } catch (const CancellationError&) {
            throw;
        } catch (const FlowCallFailure& failure) {
            // A fatal failure isn't retried and isn't softened by `optional`; it leaves through
            // all the blocks around the step.
            if (failure.fatal) throw;
            result.status = Status::failed;
            result.message = hidden(failure.message);
        } catch (const std::exception& error) {
            result.status = Status::failed;
            result.message = hidden(errorText(error));
        }
        if (attempt <= step.retries) pause(retryDelay);
    }
    // Reached only when every attempt failed, as a success returns from the loop.
    if (step.optional) result.status = Status::failedOptional;
}

FlowCallResult FlowRunner::toolAttempt(const PreparedStep& step, const PreparedStep::Tool& tool) {
    // Worked on as a copy: the step may run again in a later round or attempt, perhaps with
    // another device, and must find its arguments as prepared.
    nlohmann::json arguments = tool.arguments.is_object() ? tool.arguments : nlohmann::json::object();
    // The flow's device is only a default. A step that names a device or a target itself keeps its
    // choice.
    if (tool.acceptsDevice && !arguments.contains("device") && !arguments.contains("target") && device_)
        arguments["device"] = *device_;
    if (const auto* facts = ToolFacts::of(tool.name)) {
        // Files the tool writes go to the run's folder when the flow gives a relative path; the
        // tool's facts say which arguments are such paths.
        for (const auto& name : facts->writtenPaths) {
            const auto value = arguments.find(name);
            if (value != arguments.end() && isRelativePathText(*value))
                *value = FlowArtifacts::outputPath(folder_, value->get<std::string>());
        }
    }
    const bool waitFor = tool.name == "wait_for";
    if (waitFor && !arguments.contains("timeout_seconds") && step.timeout)
        arguments["timeout_seconds"] = std::min(*step.timeout, 60.0);

    const Clock::Instant started = now();
    // wait_for waits inside the call, so the call is given 10 seconds more and the tool can report
    // its own timeout first. A step timeout of 90 asks the tool for 60 and allows the call 100.
    const double timeout = step.timeout.value_or(defaultTimeout) + (waitFor ? 10 : 0);
    while (true) {
        try {
            FlowCallResult answer = call_(tool.name, arguments, timeout);
            noteDevice(answer);
            return answer;
        } catch (const FlowCallFailure& failure) {
            if (failure.fatal || !failure.waitsForScreen()) throw;
            // Nothing reached the device: the element may show yet.
            const double window = step.timeout.value_or(5.0);
            // Another call is made only if the pause ends inside the window, which is the step's
            // timeout or else 5 seconds. These calls belong to one attempt and use up none of the
            // step's retries.
            if (!(window > secondsSince(started) + pollInterval)) throw;
            pause(pollInterval);
        }
    }
}

FlowCallResult FlowRunner::evaluateCheck(const FlowCheck& check, bool absent, double timeout) {
    const Clock::Instant started = now();
    nlohmann::json base = nlohmann::json::object();
    if (device_) base["device"] = *device_;
    // A text check is handed to the device's own wait_for; other checks need the listing and are
    // polled from here. Both count from the same start, so `timeout` covers the whole check.
    if (check.isText()) return waitOnDevice(check, absent, timeout, started, base);
    return pollListing(check, absent, timeout, started, base);
}

FlowCallResult FlowRunner::waitOnDevice(const FlowCheck& check, bool absent, double timeout, Clock::Instant start,
                                        const nlohmann::json& base) {
    while (true) {
        // Whole milliseconds: the time left is read off a clock, and the
        // console and activity log show what was sent (30, not 29.999997655).
        const double sent = std::round(std::clamp(timeout - secondsSince(start), 0.0, 60.0) * 1000) / 1000;
        nlohmann::json arguments = base;
        arguments["text"] = *check.text;
        arguments["timeout_seconds"] = sent;
        if (absent) arguments["gone"] = true;
        const Clock::Instant callStarted = now();
        try {
            // The call may last 30 seconds longer than the wait it asks for, which leaves the tool
            // time to answer.
            FlowCallResult answer = call_("wait_for", arguments, sent + 30);
            noteDevice(answer);
            return answer;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            if (const auto* failure = dynamic_cast<const FlowCallFailure*>(&error); failure && failure->fatal) throw;
            // The tool waits at most 60 seconds: a wait that ran to that
            // limit goes on with the time that is left.
            const bool cutByLimit = sent == 60.0 && secondsSince(callStarted) >= sent - 1 &&
                                    secondsSince(start) < timeout - 0.5;
            // With a timeout of 150 s, calls of about 60, 60 and 30 s follow, and a failure of the
            // last is final because `sent` is no longer 60. A call that fails well before its 60 s
            // are over failed for another reason and isn't repeated. Comparing with 60.0 is exact,
            // as clamp and the rounding both yield that very value.
            if (!cutByLimit) throw;
        }
    }
}

FlowCallResult FlowRunner::pollListing(const FlowCheck& check, bool absent, double timeout, Clock::Instant start,
                                       const nlohmann::json& base) {
    nlohmann::json arguments = base;
    // Asks for a long listing, since an element cut off the end would look absent to the check.
    arguments["max_elements"] = 5000;
    while (true) {
        const FlowCallResult listing = call_("list_elements", arguments, 120);
        noteDevice(listing);
        const auto elements = listedElements(listing.data);
        // Thrown at once rather than polled: waiting longer doesn't change the form of the answer.
        if (!elements) throw FlowCallFailure("Tolvane didn't answer with the screen's elements: update Tolvane.");

        const auto match = std::find_if(elements->begin(), elements->end(),
                                        [&](const nlohmann::json& element) { return check.matches(element); });
        const auto outOfDate = listing.data->find("mayBeOutOfDate");
        // A listing that may be old can't prove that something is gone, so it delays only the
        // absent case. A match found in it is still accepted.
        const bool mayBeOutOfDate = outOfDate != listing.data->end() && outOfDate->is_boolean() && outOfDate->get<bool>();
        const std::string after = fmt::format("{:.1f}", secondsSince(start));
        std::optional<std::string> met;
        if (!absent && match != elements->end()) {
            met = "On screen: " + FlowCheck::describe(*match) + " (after " + after + " s).";
        } else if (absent && match == elements->end() && !mayBeOutOfDate) {
            met = "Not on screen: " + check.description() + " (after " + after + " s).";
        }
        if (met) return FlowCallResult{*met, listing.device, std::nullopt, {}};

        // Tested after the listing, so even a timeout of 0 looks at the screen once. Polling goes
        // on only while another pause fits in the time left.
        if (timeout > secondsSince(start) + pollInterval) {
            pause(pollInterval);
            continue;
        }
        const std::string finalAfter = fmt::format("{:.1f}", secondsSince(start));
        if (absent) {
            std::vector<nlohmann::json> matching;
            for (const auto& element : *elements)
                if (matching.size() < 3 && check.matches(element)) matching.push_back(element);
            throw FlowCallFailure("After " + finalAfter + " s, still on screen: " + joinedDescriptions(matching, 3) + ".");
        }
        std::string message = "After " + finalAfter + " s, nothing on screen is " + check.description() + ".";
        // Up to three similar elements are named, which helps to spot a slip in the flow's
        // wording.
        const auto near = check.nearMatches(*elements);
        if (!near.empty()) message += " On screen: " + joinedDescriptions(near, 3) + ".";
        throw FlowCallFailure(message);
    }
}

void FlowRunner::runRepeat(const PreparedStep& step, const PreparedStep::RepeatSteps& block, int depth,
                           FlowStepResult& result) {
    // A repeat isn't retried as a whole, so it counts one attempt however many rounds it runs.
    result.attempts = 1;
    for (int time = 1; time <= block.times; ++time) {
        for (std::size_t i = 0; i < block.steps.size(); ++i) {
            result.steps.push_back(runStep(block.steps[i], depth + 1, time));
            // Only a plain failure ends the repeat; after an optional one the round goes on.
            if (result.steps.back().status != Status::failed) continue;
            result.status = Status::failed;
            result.message = fmt::format("Time {} of {}: step {} failed.", time, block.times, result.steps.back().number);
            // The result has an entry for every step of every round. With 3 rounds of 2 steps and
            // a failure at the first step of round 2, that is 2 run, 1 failed, then 1 and 2
            // skipped: 6 in all.
            skipRest(block.steps, i + 1, time, result.steps);
            for (int later = time + 1; later <= block.times; ++later) skipRest(block.steps, 0, later, result.steps);
            if (step.optional) result.status = Status::failedOptional;
            return;
        }
    }
}

void FlowRunner::runRetry(const PreparedStep& step, const PreparedStep::Retry& block, int depth,
                          FlowStepResult& result) {
    for (int attempt = 1; attempt <= block.attempts; ++attempt) {
        std::vector<FlowStepResult> results;
        // Only the last attempt's steps are kept in the result. The events of earlier attempts
        // have already been sent, so a listener sees more steps than the result holds.
        result.steps.clear();
        bool failed = false;
        for (std::size_t i = 0; i < block.steps.size() && !failed; ++i) {
            results.push_back(runStep(block.steps[i], depth + 1, std::nullopt));
            if (results.back().status != Status::failed) continue;
            failed = true;
            skipRest(block.steps, i + 1, std::nullopt, results);
        }
        result.steps = std::move(results);
        if (!failed) {
            result.status = Status::passed;
            result.attempts = attempt;
            // A pass on a later attempt says so, replacing the text about the failures before it;
            // a pass on the first has no message.
            if (attempt > 1) result.message = fmt::format("Passed on attempt {}.", attempt);
            else result.message.reset();
            return;
        }
        result.message = fmt::format("Failed {} {} in a row.", attempt, attempt == 1 ? "time" : "times");
        // The pause comes between attempts only. The failed status is set after the last one, so
        // `optional` has no say until all have failed.
        if (attempt < block.attempts) {
            pause(retryDelay);
            continue;
        }
        result.status = step.optional ? Status::failedOptional : Status::failed;
        result.attempts = block.attempts;
    }
    // With fewer than one attempt the loop doesn't run and the step stays passed; it still counts
    // one, as 0 attempts marks a step that did not run.
    if (block.attempts < 1) result.attempts = 1;
}

void FlowRunner::runNestedFlow(const PreparedStep& step, const PreparedFlow& flow, int depth,
                               FlowStepResult& result) {
    result.attempts = 1;
    // Copies, because the nested flow works on the same fields as the flow that started it.
    const std::vector<std::string> savedSecrets = secrets_;
    const std::optional<std::string> savedDevice = device_;
    if (flow.device) device_ = flow.device;
    // The outer secrets stay in force, as the nested flow's titles and messages may show values
    // handed down to it.
    secrets_ = mergedSecrets(secrets_, flow.secrets);
    const auto restore = [&] {
        secrets_ = savedSecrets;
        // Restored only if the nested flow named a device. Otherwise one learned during its calls
        // is kept, and the outer flow goes on with it.
        if (flow.device) device_ = savedDevice;
    };
    try {
        for (std::size_t i = 0; i < flow.steps.size(); ++i) {
            result.steps.push_back(runStep(flow.steps[i], depth + 1, std::nullopt));
            if (result.steps.back().status != Status::failed) continue;
            result.status = Status::failed;
            result.message = flow.name + ": step " + result.steps.back().number + " failed.";
            // The flow's remaining steps are recorded while its secrets are still in secrets_, so
            // their titles are hidden too.
            skipRest(flow.steps, i + 1, std::nullopt, result.steps);
            break;
        }
    } catch (const FlowCallFailure& failure) {
        // The started flow's secrets are known only here: a fatal failure's
        // message leaves this flow with them already hidden.
        FlowCallFailure shown = failure;
        // Has to come before restore(), which takes the nested flow's secrets out of secrets_. A
        // copy is changed because the caught failure is const.
        shown.message = hidden(failure.message);
        restore();
        throw shown;
    } catch (...) {
        // Cancellation and other errors must not leave the nested flow's device and secrets behind
        // either.
        restore();
        throw;
    }
    restore();
    if (result.status == Status::failed && step.optional) result.status = Status::failedOptional;
}

FlowResult FlowRunner::notRun(const PreparedFlow& flow, std::string reason) {
    // The flow's own secrets are in force only while the titles of its steps are hidden; the
    // runner's are put back at the end. No events are sent.
    const std::vector<std::string> saved = secrets_;
    secrets_ = flow.secrets;
    longestFirst(secrets_);
    FlowResult result;
    result.name = flow.name;
    result.path = flow.path;
    result.startedAt = Clock::shared()->now();
    skipRest(flow.steps, 0, std::nullopt, result.steps);
    // `passed` stays false and `failure` stays empty, so this field is what tells a flow that
    // never ran from one that failed.
    result.notRun = std::move(reason);
    secrets_ = saved;
    return result;
}

FlowStepResult FlowRunner::skipped(const PreparedStep& step, std::optional<int> iteration) {
    // Has 0 attempts, no duration and no message; the title is hidden just as for a step that ran.
    FlowStepResult result{step.number, hidden(step.title), step.kind, Status::skipped, 0, 0, std::nullopt, {}, {},
                          iteration, step.place};
    std::visit(
        [&](const auto& action) {
            using A = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<A, PreparedStep::RepeatSteps>) {
                // Every round is written out, so a skipped repeat has as many entries as a
                // finished one: 3 rounds of 2 steps give 6.
                for (int time = 1; time <= action.times; ++time) skipRest(action.steps, 0, time, result.steps);
            } else if constexpr (std::is_same_v<A, PreparedStep::Retry>) {
                skipRest(action.steps, 0, std::nullopt, result.steps);
            } else if constexpr (std::is_same_v<A, PreparedStep::Flow>) {
                const std::vector<std::string> saved = secrets_;
                // Titles inside the nested flow may hold its own secrets, so they are added while
                // its steps are recorded and removed after.
                secrets_ = mergedSecrets(secrets_, action.flow.secrets);
                skipRest(action.flow.steps, 0, std::nullopt, result.steps);
                secrets_ = saved;
            }
        },
        step.action);
    return result;
}

void FlowRunner::skipRest(const std::vector<PreparedStep>& steps, std::size_t from, std::optional<int> iteration,
                          std::vector<FlowStepResult>& into) {
    // A `from` equal to the number of steps adds nothing, which is the case when the last step
    // failed.
    for (std::size_t i = from; i < steps.size(); ++i) into.push_back(skipped(steps[i], iteration));
}

std::string FlowRunner::slug(std::string_view name) {
    std::vector<std::u32string> pieces(1);
    // Starts with one empty piece, so back() is valid from the first character on.
    for (char32_t c : text::toUTF32(text::lowercased(name))) {
        if (text::isLetterOrDigit(c) || c == U'-' || c == U'_' || c == U'.') {
            pieces.back() += c;
        } else if (!pieces.back().empty()) {
            // A new piece begins only after a filled one, so a run of other characters makes a
            // single break: "Log in: Step #2" becomes "log-in-step-2". A name ending in such
            // characters leaves an empty last piece, which the joining loop passes over.
            pieces.emplace_back();
        }
    }
    std::u32string joined;
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined += U'-';
        joined += piece;
    }
    // A name without one usable character, such as "!!!", still needs a text to stand for it.
    // Longer names are cut to 80 graphemes.
    if (joined.empty()) return "flow";
    return text::prefixGraphemes(text::fromUTF32(joined), 80);
}

}  // namespace tolvane
