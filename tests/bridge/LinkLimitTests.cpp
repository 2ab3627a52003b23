// Link pacing: the rate file's reading, the token bucket's sizes and waits,
// what a paced stream lets through, and the process-wide rate's sampler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "LinkLimit.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "protocols/netstack/CoreDeviceProxy.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdDevice.h"

namespace tolvane::bridge::linkLimit {
namespace {

using ::tolvane::testing::runAwaitable;
using ::tolvane::testing::ScriptedStream;
using ::tolvane::testing::waitUntil;
using ::tolvane::testing::writeFile;

TEST(LinkLimit, TheRateFileHoldsMegabitsPerSecond) {
    tolvane::testing::TempDir folder;
    const auto path = (folder.path() / "rate").string();
    struct Case {
        const char* text;
        double bytesPerSecond;
    };
    const Case cases[] = {
        {"8", 1'000'000}, {"0.5", 62'500}, {" 8\n", 1'000'000}, {"1e1", 1'250'000}, {"-3", 0},
        {"abc", 0},       {"", 0},         {"0", 0},            {"8 Mbit", 0},      {"nan", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(path, c.text);
        EXPECT_DOUBLE_EQ(readRateFile(path), c.bytesPerSecond);
    }
    EXPECT_EQ(readRateFile((folder.path() / "missing").string()), 0);
}

TEST(LinkLimit, TheBucketHoldsFiveMillisecondsAndWaitsAtLeastOne) {
    EXPECT_DOUBLE_EQ(Paced::capacityFor(1'000'000), 5000);
    EXPECT_DOUBLE_EQ(Paced::capacityFor(62'500), 1500);  // 312.5 bytes in 5 ms: the floor
    // 0.5 µs computed, 1 ms waited.
    EXPECT_EQ(Paced::waitFor(0.5, 1'000'000), std::chrono::milliseconds(1));
    EXPECT_EQ(Paced::waitFor(0, 1000), std::chrono::milliseconds(1));
    EXPECT_EQ(Paced::waitFor(0.5, 10), std::chrono::milliseconds(50));
    EXPECT_EQ(Rate(1'000'000).debugText(), "1000000.0 B/s");
    EXPECT_EQ(Rate(62'500.5).debugText(), "62500.5 B/s");
}

// At 8 Mbit/s no read brings more than the bucket holds and a long transfer
// takes at least as long as the rate allows; at 0 a read takes all there is.
TEST(LinkLimit, PacedReadsKeepToTheRate) {
    auto rate = std::make_shared<Rate>(1'000'000);
    auto [inner, script] = ScriptedStream::make();
    const std::size_t total = 100'000;
    script->add(std::vector<std::uint8_t>(total, 7));
    Paced paced(std::move(inner), rate);
    EXPECT_EQ(paced.debugText(), "Paced { rate: 1000000.0 B/s, inner: ScriptedStream }");

    auto readAll = [&]() -> quellink::Awaitable<std::size_t> {
        std::vector<std::uint8_t> buffer(65536);
        std::size_t largest = 0, got = 0;
        while (got < total) {
            auto n = co_await paced.read(buffer);
            largest = std::max(largest, n);
            got += n;
        }
        co_return largest;
    };
    auto started = std::chrono::steady_clock::now();
    auto largest = runAwaitable(readAll());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LE(largest, 5000u);
    // The first bucket's worth may come at once; the rest at the rate.
    EXPECT_GE(took, std::chrono::milliseconds(90));

    rate->store(0);
    script->add(std::vector<std::uint8_t>(total, 8));
    std::vector<std::uint8_t> buffer(total);
    EXPECT_EQ(runAwaitable(paced.read(buffer)), total);
}

// The limit lifted while a reader waits: that wait is finished first, and
// the reads after it are unlimited.
TEST(LinkLimit, AWaitBegunGoesOnWhenTheLimitIsLifted) {
    auto rate = std::make_shared<Rate>(10);  // a byte per 100 ms
    auto [inner, script] = ScriptedStream::make();
    script->add(std::vector<std::uint8_t>(1000, 1));
    script->add(std::vector<std::uint8_t>(1000, 2));
    Paced paced(std::move(inner), rate);
    auto scenario = [&]() -> quellink::Awaitable<std::pair<std::size_t, std::size_t>> {
        using namespace asio::experimental::awaitable_operators;
        std::vector<std::uint8_t> buffer(1000);
        auto lift = [&]() -> quellink::Awaitable<void> {
            rate->store(0);
            co_return;
        };
        auto first = co_await (paced.read(buffer) && lift());
        auto second = co_await paced.read(buffer);
        co_return std::pair(first, second);
    };
    auto started = std::chrono::steady_clock::now();
    auto [first, second] = runAwaitable(scenario());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
    // The first read came after its wait, with the limit already lifted.
    EXPECT_EQ(first, 1000u);
    EXPECT_EQ(second, 1000u);
}

TEST(LinkLimit, WritesGoStraightThroughAndAVectoredWriteSendsTheFirstNonEmptyBuffer) {
    auto [inner, script] = ScriptedStream::make();
    // The slowest rate: writes are never paced.
    Paced paced(std::move(inner), std::make_shared<Rate>(1));
    const std::vector<std::uint8_t> empty, abc{'a', 'b', 'c'}, def{'d', 'e', 'f'};
    const quellink::Bytes buffers[] = {empty, abc, def};
    EXPECT_EQ(runAwaitable(paced.writeVectored(buffers)), 3u);
    EXPECT_EQ(runAwaitable(paced.write(def)), 3u);
    runAwaitable(paced.flush());
    EXPECT_EQ(script->written, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(script->flushes, 1);
}

// A sampled rate is read at once, and its sampler follows the file's
// changes; the process's shared rate is one, whatever file a later call
// names (another test may have made it first).
TEST(LinkLimit, TheSharedRateIsReadOnceAndSampledEverySecond) {
    tolvane::testing::TempDir folder;
    const auto first = (folder.path() / "first").string(), second = (folder.path() / "second").string();
    writeFile(first, "8");
    writeFile(second, "16");
    auto rate = sampledRate(first);
    EXPECT_DOUBLE_EQ(rate->load(), 1'000'000);
    writeFile(first, "0");
    EXPECT_TRUE(waitUntil([&] { return rate->load() == 0; }, std::chrono::seconds(30)))
        << "the sampler did not pick up the change";
    writeFile(first, "16");
    EXPECT_TRUE(waitUntil([&] { return rate->load() == 2'000'000; }, std::chrono::seconds(30)))
        << "the sampler did not pick up the second change";

    auto shared = sharedRate(first);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(sharedRate(second), shared);
}

// The paced provider's connections to the virtual iPhone carry paced
// streams, and a whole CoreDevice proxy opens through them.
TEST(LinkLimit, ThePacedProviderPacesItsConnectionsToTheDevice) {
    ::tolvane::testing::VirtualIPhone phone;
    quellink::UsbmuxdAddr address(quellink::UsbmuxdAddr::UnixSocket{phone.socketPath()});
    auto open = [&]() -> quellink::Awaitable<std::string> {
        auto connection = co_await address.connect(1);
        auto devices = co_await connection.getDevices();
        auto device = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.udid == phone.udid(); });
        if (device == devices.end()) throw std::runtime_error("the virtual iPhone is not listed");
        PacedProvider provider(device->toProvider(address, "tolvane"), std::make_shared<Rate>(1'000'000));
        EXPECT_EQ(provider.label(), "tolvane");
        EXPECT_EQ(provider.debugText().rfind("PacedProvider { inner: UsbmuxdProvider {", 0), 0u) << provider.debugText();
        auto lockdown = co_await provider.connect(62078);
        EXPECT_NE(lockdown.debugText().find("Paced { rate: 1000000.0 B/s, inner: "), std::string::npos)
            << lockdown.debugText();
        auto proxy = co_await quellink::CoreDeviceProxy::connect(provider);
        co_return proxy.info().serverAddress;
    };
    EXPECT_FALSE(runAwaitable(open()).empty());
}

}  // namespace
}  // namespace tolvane::bridge::linkLimit
