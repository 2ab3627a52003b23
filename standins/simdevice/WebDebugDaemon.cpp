#include "simdevice/WebDebugDaemon.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "logging/Log.h"
#include "private/DeviceSocket.h"
#include "protocols/webdebug/WebDebugWire.h"

namespace tolvane::simdevice {

namespace {

using json = nlohmann::json;
using WebDebugWire::Message;

constexpr std::int64_t daemonWebPage = 1;
constexpr std::int64_t daemonJSContext = 2;

PropertyList::Data daemonBytes(const std::string& text) { return PropertyList::Data(text.begin(), text.end()); }

}  // namespace

struct WebDebugDaemon::Client {
    explicit Client(int fd) : connection(fd) {}
    WebDebugWire::Connection connection;
    std::string identifier;  // what the client calls itself
    std::mutex writing;
};

WebDebugDaemon::WebDebugDaemon(const std::filesystem::path& runtime)
    : path_(runtime / webInspectorSocketName) {
    listener_ = priv::wire::listenInFolder(runtime, webInspectorSocketName);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

WebDebugDaemon::~WebDebugDaemon() { stop(); }

std::string WebDebugDaemon::appID() const { return fmt::format("PID:{}", ::getpid()); }

void WebDebugDaemon::reapFinished() {
    std::vector<std::thread> done;
    {
        std::lock_guard guard(mutex_);
        for (auto id : finished_) {
            auto found = threads_.find(id);
            if (found == threads_.end()) continue;
            done.push_back(std::move(found->second));
            threads_.erase(found);
        }
        finished_.clear();
    }
    for (auto& thread : done) thread.join();
}

void WebDebugDaemon::stop() {
    std::map<std::uint64_t, std::thread> threads;
    {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        stopped_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        for (auto& client : clients_) client->connection.shutdown();
    }
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard guard(mutex_);
        threads.swap(threads_);
    }
    for (auto& entry : threads) entry.second.join();
    ::close(listener_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void WebDebugDaemon::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        reapFinished();
        auto client = std::make_shared<Client>(fd);
        std::lock_guard guard(mutex_);
        if (stopped_) return;  // the client's descriptor closes with it
        clients_.push_back(client);
        const auto id = nextThread_++;
        threads_[id] = std::thread([this, client, id] {
            serve(client);
            std::lock_guard done(mutex_);
            finished_.push_back(id);
        });
    }
}

void WebDebugDaemon::serve(const std::shared_ptr<Client>& client) {
    const auto app = appID();
    auto send = [&client](std::string selector, PlistDictionary argument) {
        std::lock_guard guard(client->writing);
        client->connection.send({std::move(selector), std::move(argument)});
    };
    auto listing = [&] {
        PlistDictionary pages;
        auto entry = [&](std::int64_t number, const char* type, const std::string& title, const std::string& url) {
            PlistDictionary page{{"WIRPageIdentifierKey", number}, {"WIRTypeKey", type}, {"WIRTitleKey", title}};
            if (!url.empty()) page.set("WIRURLKey", url);
            std::lock_guard guard(mutex_);
            if (const auto holder = inspecting_.find(number); holder != inspecting_.end())
                page.set("WIRConnectionIdentifierKey", holder->second);
            pages.set(std::to_string(number), std::move(page));
        };
        entry(daemonWebPage, "WIRTypeWebPage", page_.title, page_.url);
        entry(daemonJSContext, "WIRTypeJavaScript", "Sheet Worker Context", "");
        return pages;
    };
    // A Runtime.evaluate of the page (or the script context) as WebKit
    // answers it.
    auto evaluate = [this](std::int64_t page, const json& command) -> json {
        const auto id = command.contains("id") ? command["id"] : json(0);
        if (command.value("method", "") != "Runtime.evaluate")
            return {{"id", id},
                    {"error", {{"code", -32601}, {"message", "'" + command.value("method", "") + "' was not found"}}}};
        const auto params = command.contains("params") && command["params"].is_object() ? command["params"] : json();
        const auto expression = params.is_object() ? params.value("expression", "") : std::string();
        const auto request = readMeasurementRequest(expression);
        if (!request)
            return {{"id", id},
                    {"result",
                     {{"result",
                       {{"type", "object"},
                        {"subtype", "error"},
                        {"className", "Error"},
                        {"description", "Error: this virtual page runs only the element measurement script"}}},
                      {"wasThrown", true}}}};
        const auto value = page == daemonJSContext ? json{{"notAPage", true}}
                                                   : page_.measure(request->selector, request->wanted, request->limit);
        return {{"id", id}, {"result", {{"result", {{"type", "object"}, {"value", value}}}, {"wasThrown", false}}}};
    };
    try {
        for (;;) {
            auto message = client->connection.receive(std::chrono::steady_clock::time_point::max());
            if (!message) continue;
            if (auto id = message->text("WIRConnectionIdentifierKey")) client->identifier = *id;
            const auto& selector = message->selector;
            if (selector == "_rpc_getConnectedApplications:") {
                PlistDictionary browser{{"WIRApplicationIdentifierKey", app},
                                        {"WIRApplicationNameKey", "Safari"},
                                        {"WIRApplicationBundleIdentifierKey", "com.apple.mobilesafari"},
                                        {"WIRIsApplicationProxyKey", false},
                                        {"WIRIsApplicationActiveKey", 1}};
                send("_rpc_reportConnectedApplicationList:",
                     {{"WIRApplicationDictionaryKey", PlistDictionary{{app, browser}}}});
            } else if (selector == "_rpc_forwardGetListing:") {
                if (message->text("WIRApplicationIdentifierKey") != app) continue;
                send("_rpc_applicationSentListing:", {{"WIRApplicationIdentifierKey", app}, {"WIRListingKey", listing()}});
            } else if (selector == "_rpc_forwardSocketSetup:") {
                const auto page = message->integer("WIRPageIdentifierKey");
                if (!page || message->text("WIRApplicationIdentifierKey") != app) continue;
                std::lock_guard guard(mutex_);
                inspecting_[*page] = client->identifier;
            } else if (selector == "_rpc_forwardSocketData:") {
                const auto page = message->integer("WIRPageIdentifierKey");
                const auto sender = message->text("WIRSenderKey");
                const auto* data = message->data("WIRSocketDataKey");
                if (!page || !sender || !data || message->text("WIRApplicationIdentifierKey") != app) continue;
                if (*page != daemonWebPage && *page != daemonJSContext) continue;
                const auto command = readJson(std::span<const std::uint8_t>(*data));
                if (!command.is_object()) continue;
                const auto reply = writeJson(evaluate(*page, command), {.escapeSlashes = false});
                send("_rpc_applicationSentData:", {{"WIRApplicationIdentifierKey", app},
                                                   {"WIRDestinationKey", *sender},
                                                   {"WIRMessageDataKey", daemonBytes(reply)}});
            } else if (selector == "_rpc_forwardDidClose:") {
                const auto page = message->integer("WIRPageIdentifierKey");
                std::lock_guard guard(mutex_);
                if (page && inspecting_.count(*page) && inspecting_[*page] == client->identifier) inspecting_.erase(*page);
            }
        }
    } catch (const std::exception& error) {
        if (std::string(error.what()) != "webinspectord hung up")
            Log::info(fmt::format("web inspector: connection ended ({})", error.what()));
    }
    std::lock_guard guard(mutex_);
    for (auto held = inspecting_.begin(); held != inspecting_.end();)
        held = held->second == client->identifier ? inspecting_.erase(held) : std::next(held);
    std::erase(clients_, client);
}

}  // namespace tolvane::simdevice
