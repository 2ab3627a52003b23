#include "AppFeed.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConnectionAttempt.h"
#include "InstrumentsRequests.h"
#include "KeyedArchiveReader.h"
#include "StepFailure.h"
#include "TaskHandle.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"

namespace tolvane::bridge {

namespace {


constexpr std::string_view announcement = "applicationStateNotification";

// The object a value names: itself, or the object its UID refers to.
const PropertyList* followedValue(const keyed::Archive& archive, const PropertyList* value) {
    if (value && value->uid()) return archive.resolve(*value->uid());
    return value;
}

std::optional<apps::AppState> stateInArchive(const keyed::Archive& archive) {
    const PropertyList* root = &archive.rootObject();
    if (!root->dictionary()) return std::nullopt;
    const PropertyList* keys = keyed::Obj::get(archive, root, "NS.keys");
    const PropertyList* objects = keyed::Obj::get(archive, root, "NS.objects");
    if (!keys || !objects || !keys->array() || !objects->array()) return std::nullopt;
    std::optional<std::int64_t> pid;
    std::optional<std::string> name, path, state;
    const auto& keyList = *keys->array();
    const auto& objectList = *objects->array();
    for (std::size_t at = 0; at < keyList.size() && at < objectList.size(); ++at) {
        const std::optional<std::string_view> key = keyed::Obj::string(archive, followedValue(archive, &keyList[at]));
        if (!key) continue;
        const PropertyList* value = followedValue(archive, &objectList[at]);
        if (*key == "pid") {
            pid = keyed::Obj::integer(value);
        } else if (*key == "appName" || *key == "execName" || *key == "state_description") {
            const std::optional<std::string_view> text = keyed::Obj::string(archive, value);
            if (!text) continue;
            (*key == "appName" ? name : *key == "execName" ? path : state) = std::string(*text);
        }
    }
    if (!pid || !path || !state) return std::nullopt;
    return apps::AppState{name.value_or(""), *path, *state, *pid};
}

}  // namespace

namespace apps {

std::string AppState::json() const {
    // The device's texts are not always UTF-8: what isn't is replaced, and
    // the feed goes on.
    return nlohmann::json{{"name", name}, {"path", path}, {"pid", pid}, {"state", state}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AppState> appState(const quellink::dtx::Message& message) {
    const std::string* selector = message.data ? message.data->string() : nullptr;
    if (!selector || std::string_view(*selector).substr(0, announcement.size()) != announcement) return std::nullopt;
    if (!message.aux) return std::nullopt;
    for (const auto& argument : message.aux->values) {
        if (argument.kind() != quellink::dtx::AuxValue::Kind::Array) continue;
        std::optional<keyed::Archive> archive;
        try {
            archive.emplace(keyed::Archive::parse(argument.bytes()));
        } catch (const std::exception&) {
            continue;
        }
        if (std::optional<AppState> state = stateInArchive(*archive)) return state;
    }
    return std::nullopt;
}

quellink::Awaitable<void> feed(session::Tunnel connection, Callbacks callbacks,
                               std::chrono::steady_clock::duration settle) {
    co_await quellink::sleepFor(settle);

    std::optional<quellink::dtx::RemoteServerClient> client;
    try {
        client.emplace(co_await requests::instruments(connection));
    } catch (const StepFailure& failure) {
        callbacks.log("apps: " + failure.text());
        co_return;
    }

    std::optional<quellink::dtx::Channel> channel;
    std::exception_ptr failed;
    try {
        channel.emplace(co_await client->makeChannel(notificationsService));
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        callbacks.log(std::string("apps: ") + notificationsService + ": " + libraryDiagnostic(failed));
        co_return;
    }

    try {
        std::vector<quellink::dtx::AuxValue> enabled{quellink::dtx::AuxValue::array(quellink::dtx::archive(PropertyList(true)))};
        co_await channel->callMethod(PropertyList("setApplicationStateNotificationsEnabled:"), std::move(enabled),
                                     false);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        callbacks.log("apps: " + libraryDiagnostic(failed));
        co_return;
    }

    // A phone pushes its announcements to the whole connection, on its
    // channel 0; some may answer on the channel that asked for them instead,
    // or on both. Both are heard, and an announcement is told once.
    Twins twins;
    std::exception_ptr ended;
    const auto listen = [&](std::int32_t code, int side) -> quellink::Awaitable<void> {
        for (;;) {
            std::optional<quellink::dtx::Message> message;
            try {
                message.emplace(co_await client->readMessage(code));
            } catch (...) {
                if (!ended) ended = std::current_exception();
                co_return;
            }
            // Every announcement goes on, repeats included; anything else is dropped.
            if (std::optional<AppState> state = appState(*message); state && twins.isNew(side, *state))
                callbacks.event(TB_EVENT_FOREGROUND_APP, state->pid, state->json());
        }
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (listen(0, 0) && listen(channel->channelCode, 1));
    callbacks.log("apps: the device stopped telling app states (" + libraryDiagnostic(ended) + ")");
}

bool Twins::isNew(int side, const AppState& state, std::chrono::steady_clock::time_point now) {
    // What the other side told lately, and not twinned yet, twins this one.
    auto& other = told_[1 - side];
    while (!other.empty() && now - other.front().second > twinWindow) other.pop_front();
    if (!other.empty() && other.front().first == state) {
        other.pop_front();
        return false;
    }
    auto& mine = told_[side];
    mine.emplace_back(state, now);
    if (mine.size() > kept) mine.pop_front();
    return true;
}

}  // namespace apps

FeedTasks AppFeed::start(asio::any_io_executor executor, const session::Tunnel& connection,
                         const Callbacks& callbacks, std::chrono::steady_clock::duration settle) {
    auto task = std::make_shared<TaskHandle>(TaskHandle::spawn(executor, apps::feed(connection, callbacks, settle)));
    return FeedTasks({[task]() { task->end(); }});
}

}  // namespace tolvane::bridge
