// Lockdown's answers beyond the framing, fed as a device's byte stream to a
// fixed round of requests: a value got by key and whole, a value set, a
// service started plainly and with an escrow bag, the installation proxy's
// app list, house_arrest's vending and a session started. The same results
// and failures however the stream is cut; the app list never longer than
// its limit, and a started service's port always one the device gave.
#include <exception>
#include <string>
#include <vector>

#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/quellink/HouseArrestClient.h"
#include "protocols/quellink/InstallationProxyClient.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"

namespace {

using namespace tolvane;
using namespace tolvane::quellink;

std::string serviceText(const LockdownClient::StartedService& service) {
    return std::to_string(service.port) + (service.enableServiceSsl ? " tls" : " plain");
}

// Made outside the coroutines: g++ cannot keep a braced list's array in a
// coroutine's frame.
std::vector<std::uint8_t> escrowBag() {
    return {1, 2, 3};
}

Awaitable<void> requestRound(Quellink connection, std::vector<std::string>& results) {
    const auto step = [&](auto operation) { return fuzz::recordStep(results, std::move(operation)); };
    LockdownClient lockdown(std::move(connection));
    co_await step([&]() -> Awaitable<std::string> {
        co_return compactText(co_await lockdown.getValue(std::string("ProductVersion"), std::nullopt));
    });
    co_await step([&]() -> Awaitable<std::string> {
        co_return compactText(co_await lockdown.getValue(std::nullopt, std::string("com.apple.disk_usage")));
    });
    co_await step([&]() -> Awaitable<std::string> {
        co_await lockdown.setValue("TimeZone", PropertyList(std::string("UTC")), std::nullopt);
        co_return std::string("set");
    });
    co_await step([&]() -> Awaitable<std::string> {
        co_return serviceText(co_await lockdown.startService("com.apple.afc"));
    });
    co_await step([&]() -> Awaitable<std::string> {
        co_return serviceText(
            co_await lockdown.startServiceWithEscrow("com.apple.mobilebackup2", escrowBag()));
    });
    InstallationProxyClient proxy(std::move(lockdown.connection()));
    co_await step([&]() -> Awaitable<std::string> {
        const auto apps = co_await proxy.browse(PlistDictionary());
        fuzz::check(apps.size() <= InstallationProxyClient::entryLimit, "no more apps than the limit");
        std::string joined;
        for (const auto& app : apps) joined += compactText(app) + ";";
        co_return joined;
    });
    HouseArrestClient arrest(std::move(proxy.connection()));
    co_await step([&]() -> Awaitable<std::string> {
        co_await arrest.vendContainer("com.example.app");
        co_return std::string("vended");
    });
    // A record of no keys: the session's answer is read, then the upgrade
    // to TLS fails on the keys.
    LockdownClient session(std::move(arrest.connection()));
    co_await step([&]() -> Awaitable<std::string> {
        const bool legacy = co_await session.startSession(PairingFile());
        co_return std::string(legacy ? "legacy " : "current ") + session.sessionId().value_or("-");
    });
}

std::vector<std::string> roundResults(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    std::vector<std::string> results;
    fuzz::runToEnd(requestRound(Quellink(std::make_unique<fuzz::ChunkStream>(bytes, how), "fuzz"), results));
    return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto results =
        fuzz::sameHoweverCut({data, size}, roundResults, "the same results however the device's stream is cut");
    fuzz::check(results.size() == 8, "every request of the round has its result");
    return 0;
}
