#include "FakeWebDebugDaemon.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "foundation/Json.h"
#include "protocols/webdebug/WebDebugWire.h"
#include "Deadlines.h"

namespace tolvane::testing {

namespace {

using json = nlohmann::json;
using WebDebugWire::Connection;
using WebDebugWire::Message;

PlistDictionary fakeInspectorApp(const FakeWebDebugDaemon::App& app) {
    PlistDictionary dictionary{{"WIRApplicationIdentifierKey", app.id},
                               {"WIRIsApplicationProxyKey", app.proxy},
                               {"WIRIsApplicationActiveKey", 1}};
    if (app.name) dictionary.set("WIRApplicationNameKey", *app.name);
    if (app.bundleID) dictionary.set("WIRApplicationBundleIdentifierKey", *app.bundleID);
    if (app.host) dictionary.set("WIRHostApplicationIdentifierKey", *app.host);
    return dictionary;
}

PropertyList::Data fakeInspectorBytes(const json& value) {
    const auto text = writeJson(value, {.escapeSlashes = false});
    return PropertyList::Data(text.begin(), text.end());
}

}  // namespace

FakeWebDebugDaemon::FakeWebDebugDaemon(const std::filesystem::path& folder) : path_(folder / "rwi") {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0)
        throw std::runtime_error("the fake web inspector can't listen at " + path_.string());
    thread_ = EndingThread([this] {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            current_ = fd;
            serve(fd);
            current_ = -1;
        }
    });
}

FakeWebDebugDaemon::~FakeWebDebugDaemon() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (const int fd = current_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

void FakeWebDebugDaemon::setApps(std::vector<App> apps) {
    std::lock_guard guard(mutex_);
    apps_ = std::move(apps);
}

void FakeWebDebugDaemon::setPageAnswer(PageAnswer answer) {
    std::lock_guard guard(mutex_);
    answer_ = std::move(answer);
}

void FakeWebDebugDaemon::setTargetMultiplexing(bool on) {
    std::lock_guard guard(mutex_);
    target_ = on;
}

void FakeWebDebugDaemon::setHangUp(bool on) {
    std::lock_guard guard(mutex_);
    hangUp_ = on;
}

std::vector<std::string> FakeWebDebugDaemon::expressions() const {
    std::lock_guard guard(mutex_);
    return expressions_;
}

std::vector<std::string> FakeWebDebugDaemon::selectors() const {
    std::lock_guard guard(mutex_);
    return selectors_;
}

void FakeWebDebugDaemon::serve(int fd) {
    Connection connection(fd);
    std::vector<App> apps;
    PageAnswer answer;
    bool target = false;
    // A client keeps its connection between requests, so what the test set
    // last is read afresh for each message.
    auto current = [&] {
        std::lock_guard guard(mutex_);
        apps = apps_;
        answer = answer_;
        target = target_;
        return hangUp_;
    };
    if (current()) {
        // It hears the client's first words, then hangs up.
        try {
            connection.receive(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        } catch (const std::exception&) {
        }
        return;
    }
    auto findApp = [&apps](const std::optional<std::string>& id) -> const App* {
        for (const auto& app : apps)
            if (id && app.id == *id) return &app;
        return nullptr;
    };
    try {
        for (;;) {
            auto message = connection.receive(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
            if (stopping_) return;
            if (!message) continue;
            {
                std::lock_guard guard(mutex_);
                selectors_.push_back(message->selector);
            }
            if (current()) return;
            const auto appID = message->text("WIRApplicationIdentifierKey");
            if (message->selector == "_rpc_getConnectedApplications:" || message->selector == "_rpc_reportIdentifier:") {
                PlistDictionary list;
                for (const auto& app : apps) list.set(app.id, fakeInspectorApp(app));
                connection.send({"_rpc_reportConnectedApplicationList:", {{"WIRApplicationDictionaryKey", list}}});
            } else if (message->selector == "_rpc_forwardGetListing:") {
                const auto* app = findApp(appID);
                if (!app || app->silent) continue;
                PlistDictionary listing;
                for (const auto& page : app->pages) {
                    PlistDictionary entry{{"WIRPageIdentifierKey", page.id}, {"WIRTypeKey", page.type}};
                    if (page.title) entry.set("WIRTitleKey", *page.title);
                    if (page.url) entry.set("WIRURLKey", *page.url);
                    if (page.inspectedBy) entry.set("WIRConnectionIdentifierKey", *page.inspectedBy);
                    listing.set(std::to_string(page.id), entry);
                }
                connection.send({"_rpc_applicationSentListing:",
                                 {{"WIRApplicationIdentifierKey", app->id}, {"WIRListingKey", listing}}});
            } else if (message->selector == "_rpc_forwardSocketSetup:" && target) {
                const auto sender = message->text("WIRSenderKey").value_or("");
                const json created{{"method", "Target.targetCreated"},
                                   {"params", {{"targetInfo", {{"targetId", "page-7"}, {"type", "page"}}}}}};
                connection.send({"_rpc_applicationSentData:", {{"WIRApplicationIdentifierKey", *appID},
                                                               {"WIRDestinationKey", sender},
                                                               {"WIRMessageDataKey", fakeInspectorBytes(created)}}});
            } else if (message->selector == "_rpc_forwardSocketData:") {
                const auto page = message->integer("WIRPageIdentifierKey").value_or(-1);
                const auto sender = message->text("WIRSenderKey").value_or("");
                const auto* data = message->data("WIRSocketDataKey");
                if (!data) continue;
                auto command = readJson(std::span<const std::uint8_t>(*data));
                const bool wrapped = command.value("method", "") == "Target.sendMessageToTarget";
                if (target != wrapped) continue;  // a multiplexing page hears only its target
                if (wrapped) command = readJson(command["params"]["message"].get<std::string>());
                if (command.value("method", "") == "Runtime.evaluate") {
                    std::lock_guard guard(mutex_);
                    expressions_.push_back(command["params"].value("expression", ""));
                }
                auto reply = answer ? answer(page, command) : std::nullopt;
                if (!reply) continue;
                if (wrapped)
                    reply = json{{"method", "Target.dispatchMessageFromTarget"},
                                 {"params", {{"targetId", "page-7"}, {"message", reply->dump()}}}};
                connection.send({"_rpc_applicationSentData:", {{"WIRApplicationIdentifierKey", *appID},
                                                               {"WIRDestinationKey", sender},
                                                               {"WIRMessageDataKey", fakeInspectorBytes(*reply)}}});
            }
        }
    } catch (const std::exception&) {
        // The client went.
    }
}

}  // namespace tolvane::testing
