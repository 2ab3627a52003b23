/*
 * Holds the state behind the device settings form and keeps it in step with the engine. Reads,
 * changes and GPX parsing run on detached threads, while their results come back through the main
 * queue, where the model's fields are updated. A change shows in the model before the engine has
 * answered; a counter of changes in flight keeps reads from overwriting it, and a serial number
 * picks which settings answer counts. Location changes share the counter but not the serial, and a
 * failed one goes back to the engine's own location. Methods that start work take a shared pointer
 * to the model, so it must already be owned by one.
 */
#include "settings/DeviceSettingsModel.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "engine/DeviceEngine.h"
#include "foundation/EnumTable.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/GPX.h"

namespace tolvane {

namespace {

// Runs `work` on a thread of its own, then `done` with its value or its
// failure on the main thread. `done` holds what it captures (the model)
// until then.
template <class R>
void offMain(std::function<R()> work, std::function<void(std::optional<R>, std::exception_ptr)> done,
             const char* label) {
    // The worker touches only what the two closures captured. Exactly one of the value and the
    // failure is set when `done` runs, so callers can test the value alone to tell success from
    // failure.
    Task<>::detached(
        [work = std::move(work), done = std::move(done)] {
            std::optional<R> value;
            std::exception_ptr failure;
            try {
                value.emplace(work());
            } catch (...) {
                // Anything thrown is caught here, since an exception leaving the thread's function
                // would have nobody to handle it; it travels to the main thread as a pointer
                // instead.
                failure = std::current_exception();
            }
            MainQueue::post([done, value = std::move(value), failure] { done(value, failure); });
        },
        label);
}

// What the user reads of a failure, and what the log gets.
std::string shownText(const std::exception_ptr& failure) {
    // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be
    // null, so call this only after a failure.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return displayDescription(error);
    } catch (...) {
        return "unknown error";
    }
}

// Takes the plain what() text, where shownText goes through displayDescription. The same non-null
// rule applies.
std::string loggedText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

std::int64_t checkedIncrement(std::int64_t value) {
    // Tested before adding, because signed overflow is undefined behaviour and could not be
    // detected afterwards.
    if (value == std::numeric_limits<std::int64_t>::max())
        throw std::overflow_error("device settings counter");
    return value + 1;
}

// `action` has to read on from "Couldn't": the action "simulate loop.gpx" with the error "unknown
// error" gives "Couldn't simulate loop.gpx: unknown error", before translation.
std::string couldNot(const std::string& action, const std::string& error) {
    return Localization::lookup(LocalizedString("Couldn't %@: %@", {action, error}));
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> textSizeLabels{{
    {"extraSmall", "Extra Small"},
    {"small", "Small"},
    {"medium", "Medium"},
    {"large", "Large (Default)"},
    {"extraLarge", "Extra Large"},
    {"extraExtraLarge", "Extra Extra Large"},
    {"extraExtraExtraLarge", "Extra Extra Extra Large"},
    {"accessibilityMedium", "Accessibility Medium"},
    {"accessibilityLarge", "Accessibility Large"},
    {"accessibilityExtraLarge", "Accessibility Extra Large"},
    {"accessibilityExtraExtraLarge", "Accessibility Extra Extra Large"},
    {"accessibilityExtraExtraExtraLarge", "Accessibility Extra Extra Extra Large"},
}};

}  // namespace

// A size name the table lacks comes back unchanged and untranslated, so the caller still has
// something to show.
std::string textSizeLabel(std::string_view name) {
    for (const auto& [size, label] : textSizeLabels)
        if (size == name) return Localization::lookup(std::string(label));
    return std::string(name);
}

std::string colorFilterLabel(DeviceSettings::ColorFilter filter, bool shortForm) {
    using F = DeviceSettings::ColorFilter;
    // The short form differs only for the three colour-blindness filters. There is no default
    // case; a value outside the enumerators falls through to the empty string below.
    switch (filter) {
        case F::off:
            return Localization::lookup("None");
        case F::grayscale:
            return Localization::lookup("Grayscale");
        case F::protanopia:
            return Localization::lookup(shortForm ? "Red/Green" : "Red/Green (Protanopia)");
        case F::deuteranopia:
            return Localization::lookup(shortForm ? "Green/Red" : "Green/Red (Deuteranopia)");
        case F::tritanopia:
            return Localization::lookup(shortForm ? "Blue/Yellow" : "Blue/Yellow (Tritanopia)");
    }
    return {};
}

std::shared_ptr<DeviceSettingsModel> DeviceSettingsModel::make(std::shared_ptr<DeviceSession> session) {
    return std::shared_ptr<DeviceSettingsModel>(new DeviceSettingsModel(std::move(session)));
}

DeviceSettingsModel::DeviceSettingsModel(std::shared_ptr<DeviceSession> s) : session(std::move(s)) {}

// Every field change that watchers should see goes through here. An equal value emits nothing, so
// periodic reads that find no difference cause no updates. Each changed field emits on its own, so
// one read can signal several times and watchers may see a state between two assignments.
template <class T>
void DeviceSettingsModel::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    changed.emit();
}

std::string DeviceSettingsModel::deviceName() const {
    return session->device().get().name;
}

void DeviceSettingsModel::trackUse() const {
    // The hook is optional. It runs when a change is sent, so changes that later fail are counted
    // too.
    if (session->featureUsed) session->featureUsed(rawValue(AnalyticsFeature::deviceSetting));
}

// ---- Reading

void DeviceSettingsModel::load(std::function<void()> done) {
    // No read starts while a change is in flight, as it could bring back the value from before the
    // change. `done` still runs, here before load returns.
    if (changing_ != 0) {
        if (done) done();
        return;
    }
    // The session reads its slow-animations switch at once, without its own
    // back-off; it doesn't wait for it.
    session->readSlowAnimations(false);
    // The captured pointer keeps the model alive until the answer has been handled, even if the
    // form is gone by then.
    auto self = shared_from_this();
    auto engine = session->engine;
    offMain<DeviceSettings>([engine] { return engine->settings(); },
                            [self, done](std::optional<DeviceSettings> read, std::exception_ptr failure) {
                                self->afterRead(std::move(read), failure, done);
                            },
                            "tolvane.settings.read");
}

void DeviceSettingsModel::afterRead(std::optional<DeviceSettings> read, std::exception_ptr failure,
                                    std::function<void()> done) {
    auto finish = [&] {
        if (done) done();
    };
    if (read) {
        // A change started while reading: its value stays, the read is stale.
        if (changing_ != 0) return finish();
        // Values go in before isLoaded_, so a watcher told that loading is over already finds them
        // in place.
        assign(settings_, std::move(*read));
        assign(location_, session->engine->simulatedLocation());
        assign(isLoaded_, true);
        assign(isConnecting_, false);
        // Clears the message only if it is the one a failed read left. An error from a failed
        // change stays until the next change.
        if (readError_ && error_ == readError_) assign(error_, std::optional<std::string>());
        return readLists(done);
    }
    // A cancelled read says nothing about the device, so no field changes.
    if (isCancellation(failure)) return finish();
    try {
        std::rethrow_exception(failure);
    } catch (const NotLiveYetError&) {
        // Not being live yet counts as waiting, not as an error: the connecting state is set and
        // no message is shown.
        assign(isConnecting_, true);
        if (readError_ && error_ == readError_) assign(error_, std::optional<std::string>());
        return finish();
    } catch (...) {
    }
    assign(isConnecting_, false);
    // Once settings have been read, a later failure is only logged and the last known values stay
    // on show.
    if (!isLoaded_) {
        const auto sentence = Localization::lookup(
            LocalizedString("Couldn't read %@'s settings: %@", {deviceName(), shownText(failure)}));
        readError_ = sentence;
        assign(error_, std::optional<std::string>(sentence));
    }
    Log::error("settings: " + loggedText(failure));
    // The lists come from separate calls, so they are tried even though the settings read failed.
    readLists(done);
}

void DeviceSettingsModel::readLists(std::function<void()> done) {
    // The lists are fetched until one complete set has arrived, then kept for the model's
    // lifetime.
    if (listed_) {
        if (done) done();
        return;
    }
    struct Lists {
        std::optional<std::vector<std::string>> scenarios;
        std::optional<DeviceCtl::HostAudioDevices> audio;
        bool simulator = false;
    };
    auto self = shared_from_this();
    auto engine = session->engine;
    const bool simulator = session->device().get().isSimulator();
    offMain<Lists>(
        [engine, simulator] {
            Lists lists;
            // Carried along so the result can tell a failed audio read from one never tried: a
            // physical device has no audio lists and still counts as complete once its scenarios
            // are read.
            lists.simulator = simulator;
            // Each list has its own try block, so one failing leaves the other usable.
            try {
                lists.scenarios = engine->locationScenarios();
            } catch (const std::exception&) {
            }
            if (simulator) {
                try {
                    lists.audio = DeviceCtl::hostAudioDevices();
                } catch (const std::exception&) {
                }
            }
            return lists;
        },
        [self, done](std::optional<Lists> lists, std::exception_ptr) {
            if (lists) {
                if (lists->scenarios) self->assign(self->scenarios_, *lists->scenarios);
                if (lists->audio) {
                    self->assign(self->outputs_, lists->audio->outputs);
                    self->assign(self->inputs_, lists->audio->inputs);
                }
                // A list that failed is read again with the next load.
                self->assign(self->listed_,
                             lists->scenarios.has_value() && (lists->audio || !lists->simulator));
            }
            if (done) done();
        },
        "tolvane.settings.lists");
}

std::optional<std::string> DeviceSettingsModel::loadingText() const {
    // An error ends the loading text as well, otherwise the form would seem to be still waiting.
    if (isLoaded_ || error_) return std::nullopt;
    if (!isConnecting_ && session->acceptsInput())
        return Localization::lookup(LocalizedString("Reading %@'s settings…", {deviceName()}));
    return Localization::lookup(LocalizedString("Connecting to %@…", {deviceName()}));
}

std::optional<int> DeviceSettingsModel::textSizeIndex() const {
    // No size read and a size missing from the table both give nullopt, so callers can't tell them
    // apart.
    if (!settings_.textSize) return std::nullopt;
    for (std::size_t i = 0; i < DeviceSettings::textSizes.size(); ++i)
        if (DeviceSettings::textSizes[i] == *settings_.textSize) return static_cast<int>(i);
    return std::nullopt;
}

// ---- Changing

void DeviceSettingsModel::apply(const DeviceSettings& change, const std::string& action) {
    // The change's fields win over what was read: the form shows it at once.
    assign(settings_, change.merging(settings_));
    assign(error_, std::optional<std::string>());
    // changing_ rises and falls with the changes in flight, while changeSerial_ only rises and
    // names the newest. Each increment here needs its decrement in changeEnded, or load would stay
    // blocked.
    changing_ = checkedIncrement(changing_);
    changeSerial_ = checkedIncrement(changeSerial_);
    const auto serial = changeSerial_;
    trackUse();
    auto self = shared_from_this();
    auto engine = session->engine;
    offMain<DeviceSettings>(
        [engine, change] { return engine->apply(change); },
        [self, serial, action](std::optional<DeviceSettings> answer, std::exception_ptr failure) {
            self->changeEnded(serial, std::move(answer), failure, action);
        },
        "tolvane.settings.apply");
}

void DeviceSettingsModel::changeEnded(std::int64_t serial, std::optional<DeviceSettings> answer,
                                      std::exception_ptr failure, const std::string& action) {
    --changing_;
    if (answer) {
        // A newer change was sent meanwhile: its own answer counts, not this one.
        if (serial == changeSerial_) assign(settings_, answer->merging(settings_));
        return;
    }
    if (isCancellation(failure)) return;
    assign(error_, std::optional<std::string>(couldNot(action, shownText(failure))));
    Log::error("settings: " + action + ": " + loggedText(failure));
    // The device's own values come back (unless other changes are still on their way).
    load();
}

void DeviceSettingsModel::setLocation(const std::optional<SimulatedLocation>& location,
                                      const std::string& action) {
    // Shown at once, before the engine has acted; nullopt means no simulated location.
    assign(location_, location);
    assign(error_, std::optional<std::string>());
    changing_ = checkedIncrement(changing_);
    trackUse();
    auto self = shared_from_this();
    auto engine = session->engine;
    offMain<bool>(
        [engine, location] {
            if (!location) {
                engine->clearLocation();
            } else if (const auto* place = location->asCoordinate()) {
                engine->setLocation(place->latitude, place->longitude);
            } else if (const auto* scenario = location->asScenario()) {
                engine->runLocationScenario(scenario->name);
            } else if (const auto* route = location->asRoute()) {
                engine->startLocationRoute(*route);
            }
            // offMain needs a value to report, so true merely says that nothing was thrown.
            return true;
        },
        [self, action](std::optional<bool> done, std::exception_ptr failure) {
            self->locationEnded(done ? nullptr : failure, action);
        },
        "tolvane.settings.location");
}

void DeviceSettingsModel::locationEnded(std::exception_ptr failure, const std::string& action) {
    if (!failure || isCancellation(failure)) {
        // No serial: the location set last in the model stays.
        --changing_;
        return;
    }
    // The engine is asked what it holds now, which replaces the location shown early by
    // setLocation.
    assign(location_, session->engine->simulatedLocation());
    assign(error_, std::optional<std::string>(couldNot(action, shownText(failure))));
    Log::error("location: " + action + ": " + loggedText(failure));
    --changing_;
}

void DeviceSettingsModel::simulateGPX(const std::filesystem::path& file, std::function<void()> done) {
    // For "loop.gpx" the route is named "loop", while messages use the full "loop.gpx".
    const std::string routeName = file.stem().string();
    const std::string fileName = file.filename().string();
    auto self = shared_from_this();
    offMain<GPX::Reading>(
        [file, routeName] {
            std::string document;
            {
                std::FILE* in = std::fopen(file.c_str(), "rbe");
                if (!in) throw TolvaneError(std::strerror(errno));
                char buffer[65536];
                // Reads in blocks until fread returns 0: a file of 150000 bytes arrives as 65536,
                // 65536 and 18928. Zero means end of file or an error, hence the ferror check
                // after the loop.
                for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                    document.append(buffer, n);
                // errno is saved before fclose, which may overwrite it, and the file is closed
                // before anything is thrown.
                const int failed = std::ferror(in) ? errno : 0;
                std::fclose(in);
                if (failed) throw TolvaneError(std::strerror(failed));
            }
            return GPX::route(routeName, document);
        },
        [self, fileName, done](std::optional<GPX::Reading> reading, std::exception_ptr failure) {
            if (reading) {
                // A file that yields no route becomes a fixed position at its starting point.
                const auto location = reading->route ? SimulatedLocation::route(*reading->route)
                                                     : SimulatedLocation::coordinate(reading->start);
                self->setLocation(location, Localization::lookup(LocalizedString("simulate %@", {fileName})));
            } else {
                self->assign(self->error_, std::optional<std::string>(Localization::lookup(LocalizedString(
                                               "Couldn't open %@: %@", {fileName, shownText(failure)}))));
            }
            // Runs once the file has been handled and any location change sent, without waiting
            // for the engine to accept it; a later failure shows up through the model's error.
            if (done) done();
        },
        "tolvane.settings.gpx");
}

}  // namespace tolvane
