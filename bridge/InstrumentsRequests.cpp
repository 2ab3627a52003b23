#include "InstrumentsRequests.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "RequestHandlers.h"
#include "RequestStep.h"
#include "foundation/Text.h"
#include "protocols/dtx/Instruments.h"

namespace tolvane::bridge::requests {

namespace {

namespace dtx = quellink::dtx;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

quellink::Awaitable<quellink::OwnedStream> instrumentsStream(const session::Tunnel& connection) {
    const auto found = connection.rsd.services.find(std::string(dtx::RemoteServerClient::rsdName));
    if (found == connection.rsd.services.end())
        throw StepFailure("instruments: " + quellink::QuellinkError(quellink::QuellinkError::Kind::ServiceNotFound).debugText());
    Link link = connection.link;
    co_return co_await link.connectToServicePort(found->second.port);
}

quellink::Awaitable<dtx::RemoteServerClient> announcedClient(const session::Tunnel& connection) {
    auto client = co_await dtx::RemoteServerClient::fromStream(co_await instrumentsStream(connection));
    // The server's first word on the control channel is its capabilities.
    co_await client.readMessage(0);
    co_return client;
}

}  // namespace

quellink::Awaitable<dtx::RemoteServerClient> instruments(const session::Tunnel& connection) {
    co_return co_await namedStep("instruments: ", announcedClient(connection));
}

quellink::Awaitable<std::vector<dtx::RunningProcess>> runningProcesses(const session::Tunnel& connection) {
    auto client = co_await instruments(connection);
    auto info = co_await namedStep("deviceinfo: ", dtx::DeviceInfoClient::create(client));
    co_return co_await namedStep("processes: ", info.runningProcesses());
}

std::string normalizePath(std::string_view path) {
    std::string out(path);
    constexpr std::string_view url = "file://";
    if (path.substr(0, url.size()) == url) {
        const auto rest = path.substr(url.size());
        std::string decoded;
        for (std::size_t at = 0; at < rest.size(); ++at) {
            if (rest[at] == '%' && at + 2 < rest.size() && hexDigit(rest[at + 1]) >= 0 && hexDigit(rest[at + 2]) >= 0) {
                decoded.push_back(static_cast<char>(hexDigit(rest[at + 1]) * 16 + hexDigit(rest[at + 2])));
                at += 2;
            } else {
                decoded.push_back(rest[at]);
            }
        }
        out = text::isValidUTF8(decoded) ? decoded : std::string(rest);
    }
    constexpr std::string_view privateFolder = "/private";
    if (std::string_view(out).substr(0, privateFolder.size()) == privateFolder) out.erase(0, privateFolder.size());
    return out;
}

nlohmann::json processesJson(const std::vector<dtx::RunningProcess>& processes) {
    auto sorted = processes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    auto list = nlohmann::json::array();
    for (const auto& process : sorted)
        list.push_back({{"app", process.isApplication},
                        {"name", process.name},
                        {"path", normalizePath(process.realAppName)},
                        {"pid", process.pid}});
    return list;
}

nlohmann::json processJson(const std::vector<dtx::RunningProcess>& processes, std::uint32_t pid) {
    for (const auto& process : processes)
        if (process.pid == pid)
            return {{"name", process.name}, {"path", normalizePath(process.realAppName)}, {"pid", process.pid}};
    return nlohmann::json::object();
}

quellink::Awaitable<nlohmann::json> processes(const session::Tunnel& connection) {
    const auto list = co_await runningProcesses(connection);
    co_return nlohmann::json{{"processes", processesJson(list)}};
}

quellink::Awaitable<nlohmann::json> process(const session::Tunnel& connection, const nlohmann::json& request) {
    const auto found = request.is_object() ? request.find("pid") : request.end();
    std::optional<std::uint32_t> pid;
    if (found != request.end()) {
        if (found->is_number_unsigned() && found->get<std::uint64_t>() <= 0xFFFFFFFFu)
            pid = static_cast<std::uint32_t>(found->get<std::uint64_t>());
        else if (found->is_number_integer() && found->get<std::int64_t>() >= 0 && found->get<std::int64_t>() <= 0xFFFFFFFFll)
            pid = static_cast<std::uint32_t>(found->get<std::int64_t>());
    }
    if (!pid) throw StepFailure("missing 'pid'");
    const auto list = co_await runningProcesses(connection);
    co_return processJson(list, *pid);
}

quellink::Awaitable<std::vector<std::int64_t>> restartDaemon(const session::Tunnel& connection, const std::string& name) {
    auto client = co_await instruments(connection);
    auto info = co_await namedStep("deviceinfo: ", dtx::DeviceInfoClient::create(client));
    const auto list = co_await namedStep("processes: ", info.runningProcesses());
    std::vector<std::int64_t> pids;
    for (const auto& process : list)
        if (process.name == name) pids.push_back(process.pid);
    auto control = co_await namedStep("processcontrol: ", dtx::ProcessControlClient::create(client));
    for (const auto pid : pids) {
        try {
            co_await control.killApp(pid);
        } catch (const quellink::QuellinkError&) {
            // The next one is tried all the same.
        }
    }
    co_await quellink::sleepFor(std::chrono::milliseconds(500));
    co_return pids;
}

quellink::Awaitable<std::optional<std::uint32_t>> springboardPid(const session::Tunnel& connection) {
    std::vector<dtx::RunningProcess> list;
    try {
        list = co_await runningProcesses(connection);
    } catch (const StepFailure&) {
        // Unknown is all a caller needs to hear.
        co_return std::nullopt;
    }
    for (const auto& process : list)
        if (process.name == "SpringBoard") co_return process.pid;
    co_return std::nullopt;
}

quellink::Awaitable<bool> waitForNewSpringboard(const session::Tunnel& connection, std::optional<std::uint32_t> earlier) {
    if (!earlier) {
        co_await quellink::sleepFor(std::chrono::seconds(14));
        co_return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        co_await quellink::sleepFor(std::chrono::milliseconds(700));
        std::optional<std::uint32_t> now = co_await springboardPid(connection);
        if (now && *now != *earlier) {
            co_await quellink::sleepFor(std::chrono::seconds(2));
            co_return true;
        }
    }
    co_return false;
}

}  // namespace tolvane::bridge::requests
